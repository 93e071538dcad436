// Knowledge: facts about models read from knowledge files (format in
// docs/knowledge.md), looked up by normalized identifier. The classifier
// applies them beside its rules; this part only reads, checks and finds.
#ifndef KNOWLEDGE_KNOWLEDGE_H_
#define KNOWLEDGE_KNOWLEDGE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "formats/json_document.h"
#include "knowledge/identifier.h"

namespace knowledge {

// The fields an entry can set, in the order explanations list them.
enum class Field : uint8_t {
  kProvider,
  kFamily,  // family and series
  kType,
  kVariant,
  kVersion,
  kDisplayName,
  kContextSize,
  kCapabilities,
  kMultimodal,
  kExperimental,
  kDeprecated,
};
inline constexpr size_t kFieldCount = 11;

// Capabilities an entry can list, as bits; their labels are the answer's.
enum Capability : uint16_t {
  kAudio = 1 << 0,
  kChat = 1 << 1,
  kEmbedding = 1 << 2,
  kFunctionCalling = 1 << 3,
  kImageGeneration = 1 << 4,
  kReasoning = 1 << 5,
  kVision = 1 << 6,
};

// The label of each capability bit, in byte order of the labels' lower-cased
// forms, as answers list them.
struct CapabilityLabel {
  Capability bit;
  std::string_view label;
};
extern const CapabilityLabel kCapabilityLabels[7];

enum class MatchKind : uint8_t { kExact, kPrefix, kContains };

// "exact", "prefix", "contains".
std::string_view MatchKindName(MatchKind kind);

// One entry of a file: the fields it names (bits of 1 << Field).
struct Entry {
  uint16_t named = 0;
  std::string provider, family, type, variant, version, displayName;
  int32_t contextSize = 0;
  uint16_t capabilities = 0;
  bool multimodal = false, experimental = false, deprecated = false;
  uint32_t number = 0;  // from 1, in file order
  formats::TextPosition position;

  bool Names(Field field) const { return (named >> static_cast<unsigned>(field)) & 1; }
};

// Transparent hashing so that lookups by string_view build no string.
struct TextHash {
  using is_transparent = void;  // NOLINT(readability-identifier-naming): the standard's name
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
using TextMap = std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>>;

// One loaded file with its lookup tables.
struct KnowledgeFile {
  std::string path;  // as given, or "builtin:NAME"
  std::string name, version, source, licence;
  std::vector<Entry> entries;
  // Match text to entry position.
  TextMap exact;
  TextMap prefixes;
  // The prefixes as a trie, so that the longest one of an identifier is
  // found in one walk along it: node 0 is the root.
  struct PrefixNode {
    std::string childBytes;            // the next byte of each child
    std::vector<uint32_t> childNodes;  // the child for childBytes[i]
    int64_t entry = -1;                // the entry a prefix ending here names
  };
  std::vector<PrefixNode> prefixTrie;
  struct Contained {
    std::string text;
    uint32_t entry;
  };
  std::vector<Contained> contained;  // longest first, then in file order
};

// Which entry of which file matched, and by what.
struct Match {
  const KnowledgeFile* file;
  const Entry* entry;
  MatchKind kind;
  std::string_view text;  // the entry's match text
};

// The knowledge that applies to one identifier: each file's best entry, and
// for every field the last of them that names it.
struct Resolution {
  static constexpr int8_t kNone = -1;
  // The first `count` are set; the rest are left unwritten, as most
  // identifiers meet no entry at all.
  std::array<Match, 16> matches;
  uint8_t count = 0;
  std::array<int8_t, kFieldCount> by{kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};

  bool empty() const { return count == 0; }
  // The match that sets `field`, or null.
  const Match* For(Field field) const {
    const int8_t i = by[static_cast<size_t>(field)];
    return i == kNone ? nullptr : &matches[static_cast<size_t>(i)];
  }
};

// Where a knowledge file comes from: a path, or one of the builtin files.
struct FileText {
  std::string path;
  std::string text;
};

// Read-only after Load; shared by all calls without locks.
class Knowledge {
 public:
  // Reads the files in order (later ones win field by field). Fails with
  // every fault found, one per line, "PATH: line L, column C: what"; at most
  // 16 files.
  static base::Result<std::shared_ptr<const Knowledge>> Load(const std::vector<FileText>& files);

  // The same for "builtin" (the shipped files) and paths, as the -knowledge
  // flags name them; a file that cannot be read is one more fault, with why
  // ("PATH: cannot be read: No such file or directory").
  static base::Result<std::shared_ptr<const Knowledge>> LoadNamed(const std::vector<std::string>& names);

  // What applies to `identifier`; empty when no entry matches.
  Resolution Resolve(const NormalizedIdentifier& identifier) const;

  const std::vector<KnowledgeFile>& files() const { return files_; }

  // Labels that entries set, sorted byte-wise without repeats: for the
  // property catalogue.
  const std::vector<std::string>& providers() const { return providers_; }
  const std::vector<std::string>& families() const { return families_; }
  const std::vector<std::string>& types() const { return types_; }
  uint16_t capabilities() const { return capabilities_; }

  // "name version" of each file, joined with ", ": for logs and the page.
  std::string Describe() const;

 private:
  // Every file's exact texts: each names a run of exactHits_, in file order.
  struct ExactRange {
    uint32_t begin = 0;
    uint32_t count = 0;
  };
  struct ExactHit {
    uint16_t file;
    uint32_t entry;
  };
  std::unordered_map<std::string, ExactRange, TextHash, std::equal_to<>> exactIndex_;
  std::vector<ExactHit> exactHits_;

  std::vector<KnowledgeFile> files_;
  std::vector<std::string> providers_, families_, types_;
  uint16_t capabilities_ = 0;
};

// Reads one file's text. Faults are appended to `faults` as
// "PATH: line L, column C: what"; the file is usable only if none were.
KnowledgeFile ReadKnowledgeFile(const FileText& file, std::vector<std::string>* faults);

// Findings that do not stop a load but that a file's author wants to know:
// matches that can never apply because normalization changes every
// identifier they could meet, and entries whose every match and field a
// later file's entry sets again. One line each, "PATH: line L, column C:".
std::vector<std::string> CheckKnowledge(const Knowledge& knowledge);

}  // namespace knowledge

#endif  // KNOWLEDGE_KNOWLEDGE_H_
