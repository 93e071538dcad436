/*
 * Turns JSON knowledge texts into tables and finds the entries that speak for a normalized
 * identifier. Knowledge::Load reads each text through a FileReader, gathers the faults of all
 * files in one list and succeeds only when that stays empty; it then merges the exact texts of the
 * files into one index. Resolve picks at most one entry per file, exact before pattern, and notes
 * for each field the last match that names it, so the order of the files decides. CheckKnowledge
 * searches a loaded set for texts that normalization changes and entries that a later file
 * overrides.
 */
#include "knowledge/knowledge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "knowledge/builtin.h"

namespace knowledge {
namespace {

using formats::JsonValue;
using Kind = formats::JsonValue::Kind;

// Load refuses more files than this, and Resolve depends on it: its arrays on the stack have this
// many places, one per file.
constexpr size_t kMaxFiles = 16;

// Reads the members of one file, collecting every fault it finds.
class FileReader {
 public:
  FileReader(const FileText& file, std::vector<std::string>* faults) : file_(file), faults_(faults) {}

  // Returns a file even when it has faults, so the caller must look at the list before using the
  // result. Text that does not parse, or whose root is not an object, is returned early, before
  // finish() has built the lookup tables.
  KnowledgeFile Read() {
    KnowledgeFile out;
    out.path = file_.path;
    base::Result<JsonValue> document = formats::ParseJsonDocument(file_.text);
    if (!document.ok()) {
      faults_->push_back(file_.path + ": " + document.error());
      return out;
    }
    const JsonValue& root = document.value();
    if (root.kind != Kind::kObject) {
      fault(root, "a knowledge file is an object with \"format\", \"name\", \"version\" and \"entries\"");
      return out;
    }
    // Members may come in any order, so the entries are only noted in the loop and read after it,
    // once the file's own members have been checked. The pointer goes into `document`, which lives
    // until Read returns.
    const JsonValue* entries = nullptr;
    for (size_t i = 0; i < root.names.size(); ++i) {
      const std::string& name = root.names[i];
      const JsonValue& value = root.items[i];
      if (name == "format") {
        if (value.kind != Kind::kNumber || value.number != 1) fault(value, "\"format\" must be 1");
      } else if (name == "name") {
        readText(value, name, &out.name);
      } else if (name == "version") {
        readText(value, name, &out.version);
      } else if (name == "source") {
        readText(value, name, &out.source);
      } else if (name == "licence") {
        readText(value, name, &out.licence);
      } else if (name == "entries") {
        if (value.kind != Kind::kArray) {
          fault(value, "\"entries\" must be an array");
        } else {
          entries = &value;
        }
      } else if (name != "$schema") {
        fault(value, "unknown member \"" + name + "\"");
      }
    }
    // Tests presence alone: a member that is there but malformed was reported in the loop and is
    // not reported twice.
    for (std::string_view required : {"format", "name", "version", "entries"}) {
      if (root.Find(required) == nullptr) fault(root, "member \"" + std::string(required) + "\" is missing");
    }
    if (entries != nullptr) {
      for (const JsonValue& item : entries->items) readEntry(item, out);
    }
    finish(out);
    return out;
  }

 private:
  void fault(const JsonValue& at, const std::string& what) {
    faults_->push_back(file_.path + ": " + formats::DescribePosition(at.position) + ": " + what);
  }

  // On a fault `out` is left as it was and the result is false, so readEntry does not mark the
  // field as named.
  bool readText(const JsonValue& value, std::string_view name, std::string* out) {
    if (value.kind != Kind::kString || value.text.empty()) {
      fault(value, "\"" + std::string(name) + "\" must be a non-empty string");
      return false;
    }
    *out = value.text;
    return true;
  }

  bool readBool(const JsonValue& value, std::string_view name, bool* out) {
    if (value.kind != Kind::kBool) {
      fault(value, "\"" + std::string(name) + "\" must be true or false");
      return false;
    }
    *out = value.boolean;
    return true;
  }

  // Adds the texts of one member to the table of their kind, pointing at `entry`, the index of an
  // entry already in file.entries. Each bad text gets its own fault and the rest are still read.
  // Repeats are looked for within one kind of one file, so "gpt-4" may be both an exact text and a
  // prefix.
  void readMatches(const JsonValue& value, const std::string& name, MatchKind kind, KnowledgeFile& file,
                   uint32_t entry) {
    std::vector<const JsonValue*> texts;
    if (value.kind == Kind::kString) {
      texts.push_back(&value);
    } else if (value.kind == Kind::kArray && !value.items.empty()) {
      for (const JsonValue& item : value.items) texts.push_back(&item);
    } else {
      fault(value, "\"" + name + "\" must be a string or a non-empty array of strings");
      return;
    }
    for (const JsonValue* text : texts) {
      if (text->kind != Kind::kString || text->text.empty()) {
        fault(*text, "a match must be a non-empty string");
        continue;
      }
      std::string lower = text->text;
      for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != text->text) {
        fault(*text, "match \"" + text->text + "\" must be lower case, as the identifiers it meets are");
        continue;
      }
      TextMap& table = kind == MatchKind::kExact ? file.exact : file.prefixes;
      // Insertion keeps the first owner of a repeated text, so `it` leads to the entry named in
      // the fault. For kContains the table chosen above is not used.
      const auto [it, added] =
          kind == MatchKind::kContains ? containedAdd(file, lower, entry) : table.emplace(lower, entry);
      if (!added) {
        const Entry& first = file.entries[it->second];
        fault(*text, name + " \"" + lower + "\" is already matched by entry " + std::to_string(first.number) + " (" +
                         formats::DescribePosition(first.position) + ")");
      }
    }
  }

  // Contained texts are kept in a list, but checked for repeats by a map.
  std::pair<TextMap::iterator, bool> containedAdd(KnowledgeFile& file, const std::string& text, uint32_t entry) {
    auto result = containedSeen_.emplace(text, entry);
    if (result.second) file.contained.push_back({text, entry});
    return result;
  }

  void readEntry(const JsonValue& item, KnowledgeFile& file) {
    if (item.kind != Kind::kObject) {
      fault(item, "an entry must be an object");
      return;
    }
    const uint32_t index = static_cast<uint32_t>(file.entries.size());
    file.entries.emplace_back();
    // Stays valid through the loop because nothing is appended to file.entries before this method
    // returns.
    Entry& entry = file.entries.back();
    entry.number = index + 1;
    entry.position = item.position;
    bool matched = false;
    // Sets one bit per field, which tells a field that was written from one left out:
    // "multimodal": false names the field and can override an earlier file, while leaving it out
    // cannot. The mask has 16 bits, so a Field value must stay below 16.
    auto name = [&entry](Field field) { entry.named |= static_cast<uint16_t>(1u << static_cast<unsigned>(field)); };
    for (size_t i = 0; i < item.names.size(); ++i) {
      const std::string& member = item.names[i];
      const JsonValue& value = item.items[i];
      if (member == "exact" || member == "prefix" || member == "contains") {
        const MatchKind kind = member == "exact"    ? MatchKind::kExact
                               : member == "prefix" ? MatchKind::kPrefix
                                                    : MatchKind::kContains;
        readMatches(value, member, kind, file, index);
        // Set even when the texts were faulty, so that such an entry is not also reported as
        // having no match.
        matched = true;
      } else if (member == "provider") {
        if (readText(value, member, &entry.provider)) {
          const bool slug = std::all_of(entry.provider.begin(), entry.provider.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
          });
          if (!slug) fault(value, "\"provider\" must be lower case letters, digits, '-' and '.'");
          name(Field::kProvider);
        }
      } else if (member == "family") {
        if (readText(value, member, &entry.family)) name(Field::kFamily);
      } else if (member == "type") {
        if (readText(value, member, &entry.type)) name(Field::kType);
      } else if (member == "variant") {
        if (readText(value, member, &entry.variant)) name(Field::kVariant);
      } else if (member == "version") {
        if (readText(value, member, &entry.version)) name(Field::kVersion);
      } else if (member == "displayName") {
        if (readText(value, member, &entry.displayName)) name(Field::kDisplayName);
      } else if (member == "contextSize") {
        // The range is checked before the cast, as converting a floating-point value that int32_t
        // cannot hold is undefined. 128000 passes; 8192.5 fails because floor gives 8192.
        if (value.kind != Kind::kNumber || value.number < 1 || value.number > 2147483647 ||
            std::floor(value.number) != value.number) {
          fault(value, "\"contextSize\" must be a whole number from 1 to 2147483647");
        } else {
          entry.contextSize = static_cast<int32_t>(value.number);
          name(Field::kContextSize);
        }
      } else if (member == "capabilities") {
        if (readCapabilities(value, &entry.capabilities)) name(Field::kCapabilities);
      } else if (member == "multimodal") {
        if (readBool(value, member, &entry.multimodal)) name(Field::kMultimodal);
      } else if (member == "experimental") {
        if (readBool(value, member, &entry.experimental)) name(Field::kExperimental);
      } else if (member == "deprecated") {
        if (readBool(value, member, &entry.deprecated)) name(Field::kDeprecated);
      } else if (member != "note") {
        fault(value, "unknown member \"" + member + "\" (see docs/knowledge.md)");
      }
    }
    if (!matched) fault(item, "an entry needs \"exact\", \"prefix\" or \"contains\"");
  }

  // Collects one bit per label and goes on after an unknown one, so that each is reported. Labels
  // must match exactly, case included. An empty array succeeds with no bits added, so an entry can
  // name the field and state that there are no capabilities.
  bool readCapabilities(const JsonValue& value, uint16_t* out) {
    if (value.kind != Kind::kArray) {
      fault(value, "\"capabilities\" must be an array");
      return false;
    }
    bool ok = true;
    for (const JsonValue& item : value.items) {
      const CapabilityLabel* found = nullptr;
      for (const CapabilityLabel& capability : kCapabilityLabels) {
        if (item.kind == Kind::kString && item.text == capability.label) found = &capability;
      }
      if (found == nullptr) {
        std::string known;
        for (const CapabilityLabel& capability : kCapabilityLabels) {
          known.append(known.empty() ? "" : ", ").append(capability.label);
        }
        fault(item, "unknown capability (known: " + known + ")");
        ok = false;
        continue;
      }
      *out |= found->bit;
    }
    return ok;
  }

  // Builds what PatternMatch reads. The prefixes become a tree with one byte per step and node 0
  // as the root: "gpt-4" and "gpt-4o" share the first five nodes after the root, seven nodes in
  // all, and an entry's index sits on the node where its prefix ends.
  static void finish(KnowledgeFile& file) {
    file.prefixTrie.assign(1, {});
    for (const auto& [text, entry] : file.prefixes) {
      uint32_t node = 0;
      for (char c : text) {
        KnowledgeFile::PrefixNode& parent = file.prefixTrie[node];
        const size_t at = parent.childBytes.find(c);
        if (at != std::string::npos) {
          node = parent.childNodes[at];
          continue;
        }
        const uint32_t added = static_cast<uint32_t>(file.prefixTrie.size());
        // The two lists run in parallel, a byte and the node it leads to at the same position, so
        // they must grow together.
        parent.childBytes.push_back(c);
        parent.childNodes.push_back(added);
        file.prefixTrie.emplace_back();  // moves the nodes: `parent` is not used after this
        node = added;
      }
      file.prefixTrie[node].entry = entry;
    }
    // Longest first lets PatternMatch stop at the first hit. The stable sort leaves texts of equal
    // length in file order, so the earlier one wins.
    std::stable_sort(file.contained.begin(), file.contained.end(),
                     [](const KnowledgeFile::Contained& a, const KnowledgeFile::Contained& b) {
                       return a.text.size() > b.text.size();
                     });
  }

  const FileText& file_;
  std::vector<std::string>* faults_;
  TextMap containedSeen_;
};

// The best prefix or contained text of one file for a normalized
// identifier, or a match without an entry.
Match PatternMatch(const KnowledgeFile& file, std::string_view id) {
  // The longer text wins, and a prefix wins a tie. For "gpt-4o-mini", prefix "gpt-4" (5
  // characters) beats contained "mini" (4) but loses to contained "4o-mini" (7).
  Match match{nullptr, nullptr, MatchKind::kPrefix, {}};
  size_t best = 0;
  if (file.prefixTrie.size() > 1) {
    uint32_t node = 0;
    for (size_t i = 0; i < id.size(); ++i) {
      // Most nodes have one or two children: a plain scan beats a search.
      const KnowledgeFile::PrefixNode& current = file.prefixTrie[node];
      const std::string& bytes = current.childBytes;
      size_t at = 0;
      while (at < bytes.size() && bytes[at] != id[i]) ++at;
      if (at == bytes.size()) break;
      node = current.childNodes[at];
      if (const int64_t entry = file.prefixTrie[node].entry; entry >= 0) {
        // Overwritten at each deeper entry, so the longest prefix remains when the walk ends;
        // `best` is its length.
        best = i + 1;
        match = {&file, &file.entries[static_cast<size_t>(entry)], MatchKind::kPrefix, {}};
      }
    }
    // The match text from the file, which outlives the identifier.
    if (best > 0) match.text = file.prefixes.find(id.substr(0, best))->first;
  }
  for (const KnowledgeFile::Contained& contained : file.contained) {
    // The list is sorted by falling length, so nothing from here on can be longer than the prefix
    // found.
    if (contained.text.size() <= best) break;
    if (id.find(contained.text) != std::string_view::npos) {
      return {&file, &file.entries[contained.entry], MatchKind::kContains, contained.text};
    }
  }
  return match;
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  // Cleared so that a message does not report the error of an earlier, unrelated call.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Result<std::string>::Failure(path + ": cannot be read: " + std::strerror(errno));
  std::ostringstream text;
  // For an empty file this marks `text` as failed, not `in`, so the result is an empty string and
  // not a read error.
  text << in.rdbuf();
  if (in.bad()) return base::Result<std::string>::Failure(path + ": cannot be read: " + std::strerror(errno));
  return text.str();
}

// Needs `labels` sorted and without repeats, and keeps it so: lower_bound finds the place where
// the label is or belongs.
void AddSorted(std::vector<std::string>& labels, const std::string& label) {
  auto at = std::lower_bound(labels.begin(), labels.end(), label);
  if (at == labels.end() || *at != label) labels.insert(at, label);
}

}  // namespace

const CapabilityLabel kCapabilityLabels[7] = {
    {kAudio, "audio"},
    {kChat, "chat"},
    {kEmbedding, "embedding"},
    {kFunctionCalling, "function-calling"},
    {kImageGeneration, "Image Generation"},
    {kReasoning, "reasoning"},
    {kVision, "vision"},
};

std::string_view MatchKindName(MatchKind kind) {
  switch (kind) {
    case MatchKind::kExact: return "exact";
    case MatchKind::kPrefix: return "prefix";
    case MatchKind::kContains: return "contains";
  }
  return "match";
}

// A new reader for each file, so a text that another file also has is an override and not a fault.
KnowledgeFile ReadKnowledgeFile(const FileText& file, std::vector<std::string>* faults) {
  return FileReader(file, faults).Read();
}

base::Result<std::shared_ptr<const Knowledge>> Knowledge::Load(const std::vector<FileText>& files) {
  using LoadResult = base::Result<std::shared_ptr<const Knowledge>>;
  if (files.size() > kMaxFiles) {
    return LoadResult::Failure("at most " + std::to_string(kMaxFiles) + " knowledge files can be loaded");
  }
  auto knowledge = std::make_shared<Knowledge>();
  std::vector<std::string> faults;
  knowledge->files_.reserve(files.size());
  for (const FileText& file : files) knowledge->files_.push_back(ReadKnowledgeFile(file, &faults));
  // One fault in one file refuses the whole set, so no partly read file comes into use.
  if (!faults.empty()) {
    std::string error;
    for (const std::string& fault : faults) error.append(error.empty() ? "" : "\n").append(fault);
    return LoadResult::Failure(error);
  }
  // Lays the exact texts out in one flat array in three passes: count the hits per text, give each
  // text its range, fill the ranges. With "gpt-4o" in files 0 and 1 and "o1" in file 1 the counts
  // are 2 and 1, and exactHits_ gets 3 places.
  for (uint16_t f = 0; f < knowledge->files_.size(); ++f) {
    for (const auto& [text, entry] : knowledge->files_[f].exact) knowledge->exactIndex_[text].count++;
  }
  uint32_t begin = 0;
  for (auto& [text, range] : knowledge->exactIndex_) {
    range.begin = begin;
    begin += range.count;
    // Starts again from zero as the fill position of the last pass, which brings it back to the
    // full count.
    range.count = 0;
  }
  knowledge->exactHits_.resize(begin);
  for (uint16_t f = 0; f < knowledge->files_.size(); ++f) {
    for (const auto& [text, entry] : knowledge->files_[f].exact) {
      ExactRange& range = knowledge->exactIndex_.find(text)->second;
      knowledge->exactHits_[range.begin + range.count++] = {f, entry};
    }
  }
  for (const KnowledgeFile& file : knowledge->files_) {
    for (const Entry& entry : file.entries) {
      if (entry.Names(Field::kProvider)) AddSorted(knowledge->providers_, entry.provider);
      if (entry.Names(Field::kFamily)) AddSorted(knowledge->families_, entry.family);
      if (entry.Names(Field::kType)) AddSorted(knowledge->types_, entry.type);
      knowledge->capabilities_ |= entry.capabilities;
    }
  }
  return std::shared_ptr<const Knowledge>(std::move(knowledge));
}

// "builtin" can stand for several files, put in at its place in the order, and each of them counts
// towards the limit in Load.
base::Result<std::shared_ptr<const Knowledge>> Knowledge::LoadNamed(const std::vector<std::string>& names) {
  std::vector<FileText> files;
  std::string unreadable;
  for (const std::string& name : names) {
    if (name == "builtin") {
      for (FileText& builtin : BuiltinKnowledgeFiles()) files.push_back(std::move(builtin));
      continue;
    }
    base::Result<std::string> text = ReadWholeFile(name);
    if (!text.ok()) {
      unreadable.append(unreadable.empty() ? "" : "\n").append(text.error());
      continue;
    }
    files.push_back({name, std::move(text).value()});
  }
  // Runs even when a file could not be read, to gather the faults of the others. The call then
  // fails below, whether or not this succeeded.
  base::Result<std::shared_ptr<const Knowledge>> loaded = Load(files);
  if (unreadable.empty()) return loaded;
  // Every fault at once: the files that could be read are checked too.
  if (!loaded.ok()) unreadable.append("\n").append(loaded.error());
  return base::Result<std::shared_ptr<const Knowledge>>::Failure(unreadable);
}

// Finds at most one match per file and settles each field from them. The matches point into
// files_, so they are valid only while this Knowledge lives.
Resolution Knowledge::Resolve(const NormalizedIdentifier& identifier) const {
  Resolution resolution;
  // Exact texts of every file sit in one table, so that an identifier costs
  // one look-up per form, however many files there are.
  // Only the first files_.size() places are used, and only they are cleared.
  const Entry* exact[kMaxFiles];
  std::string_view exactText[kMaxFiles];
  std::fill_n(exact, files_.size(), nullptr);
  if (!exactIndex_.empty()) {
    // The fuller form goes first and keeps its place: a file with exact "gpt-4o-2024-08-06"
    // answers that identifier with it, while a file with only "gpt-4o" is met through the base
    // form.
    for (std::string_view key : {identifier.named, identifier.base}) {
      if (auto it = exactIndex_.find(key); it != exactIndex_.end()) {
        for (uint32_t i = it->second.begin; i < it->second.begin + it->second.count; ++i) {
          const ExactHit& hit = exactHits_[i];
          if (exact[hit.file] == nullptr) {
            exact[hit.file] = &files_[hit.file].entries[hit.entry];
            // The index's own key, not the identifier's text, which may be gone while the match is
            // still in use.
            exactText[hit.file] = it->first;
          }
        }
      }
      if (identifier.named == identifier.base) break;
    }
  }
  // Goes in load order: a later match overwrites `by` for the fields it names and leaves the
  // others. If the first match names provider and contextSize and the second only contextSize,
  // provider stays with match 0 and contextSize goes to match 1.
  for (size_t f = 0; f < files_.size(); ++f) {
    const KnowledgeFile& file = files_[f];
    // An exact text beats a pattern of the same file, however long. Patterns are tried on the base
    // form only, after normalization has taken off tags and dates.
    const Match match = exact[f] != nullptr ? Match{&file, exact[f], MatchKind::kExact, exactText[f]}
                                            : PatternMatch(file, identifier.base);
    if (match.entry == nullptr) continue;
    // A position in `matches`, not a file number: files without a match take no place. It fits
    // int8_t because Load allows at most 16 files.
    const int8_t at = static_cast<int8_t>(resolution.count);
    resolution.matches[resolution.count++] = match;
    for (size_t field = 0; field < kFieldCount; ++field) {
      if (match.entry->Names(static_cast<Field>(field))) resolution.by[field] = at;
    }
  }
  return resolution;
}

std::string Knowledge::Describe() const {
  std::string text;
  for (const KnowledgeFile& file : files_) {
    text.append(text.empty() ? "" : ", ").append(file.name).append(" ").append(file.version);
  }
  return text;
}

// Load does not call this: a set with such findings still loads and resolves.
std::vector<std::string> CheckKnowledge(const Knowledge& knowledge) {
  std::vector<std::string> findings;
  const std::vector<KnowledgeFile>& files = knowledge.files();
  auto where = [](const KnowledgeFile& file, const Entry& entry) {
    return file.path + ": " + formats::DescribePosition(entry.position) + ": entry " + std::to_string(entry.number);
  };
  for (size_t f = 0; f < files.size(); ++f) {
    const KnowledgeFile& file = files[f];
    // An exact text that normalization changes is never looked up as it is.
    for (const auto& [text, index] : file.exact) {
      // A text can be met if either form equals it: "gpt-4o-2024-08-06" survives as `named`, while
      // "openai/gpt-4o" becomes "gpt-4o" in both and is reported.
      const NormalizedIdentifier normalized = NormalizeIdentifier(text);
      if (normalized.named != text && normalized.base != text) {
        findings.push_back(where(file, file.entries[index]) + ": exact \"" + text +
                           "\" never matches: identifiers are normalized to \"" + std::string(normalized.base) + "\"");
      }
    }
    for (const auto& [text, index] : file.prefixes) {
      if (text.find('/') != std::string::npos || text.find(':') != std::string::npos) {
        findings.push_back(where(file, file.entries[index]) + ": prefix \"" + text +
                           "\" never matches: normalization removes '/' prefixes and ':' tags");
      } else if (const NormalizedIdentifier alone = NormalizeIdentifier(text); alone.base != text) {
        // "mistral-large-2411" as a prefix misses "mistral-large-2411" itself.
        findings.push_back(where(file, file.entries[index]) + ": prefix \"" + text +
                           "\" meets only identifiers that go on after it: alone it is read as \"" +
                           std::string(alone.base) + "\" (use exact)");
      }
    }
    // An entry whose every exact text a later file also has, with every
    // field it names named there too, never shows. Entries with a pattern
    // can always meet identifiers that no exact text names.
    std::vector<std::vector<std::string_view>> exactTexts(file.entries.size());
    std::vector<bool> hasPattern(file.entries.size(), false);
    for (const auto& [text, index] : file.exact) exactTexts[index].push_back(text);
    for (const auto& [text, index] : file.prefixes) hasPattern[index] = true;
    for (const auto& contained : file.contained) hasPattern[contained.entry] = true;
    for (size_t e = 0; e < file.entries.size(); ++e) {
      const Entry& entry = file.entries[e];
      const std::vector<std::string_view>& texts = exactTexts[e];
      if (hasPattern[e] || texts.empty()) continue;
      // Only a later file can override, and it must cover the entry alone: texts divided between
      // two later files are not reported.
      for (size_t later = f + 1; later < files.size(); ++later) {
        const KnowledgeFile& other = files[later];
        const Entry* cover = nullptr;
        bool covered = true;
        for (std::string_view text : texts) {
          auto it = other.exact.find(text);
          if (it == other.exact.end()) {
            covered = false;
            break;
          }
          const Entry& candidate = other.entries[it->second];
          // The candidate must name at least the entry's fields. For an entry with mask 0011, a
          // candidate with 0111 has 0011 in common and covers it; one with 0001 does not.
          if ((candidate.named & entry.named) != entry.named) covered = false;
          // The texts may belong to different entries of the later file; the finding names the one
          // looked up last.
          cover = &candidate;
        }
        if (covered && cover != nullptr) {
          findings.push_back(where(file, entry) + " is always overridden by " + where(other, *cover));
          break;
        }
      }
    }
  }
  // Makes the order of the findings independent of how the maps are iterated.
  std::sort(findings.begin(), findings.end());
  return findings;
}

}  // namespace knowledge
