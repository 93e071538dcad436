// Identifier normalization: the one place that turns a model identifier as
// clients, gateways and cloud catalogues write it ("openrouter/anthropic/
// claude-3.5-sonnet:beta", "bedrock/us.anthropic.claude-3-7-sonnet-20250219-
// v1:0", "gpt-4o-2024-08-06") into the form knowledge entries are written
// for, keeping what it removed so that an explanation can say so.
#ifndef KNOWLEDGE_IDENTIFIER_H_
#define KNOWLEDGE_IDENTIFIER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace knowledge {

// What one normalization step took off the identifier.
enum class RemovedKind : uint8_t {
  kHost,          // a gateway or hosting service: "openrouter/", "bedrock/"
  kOrganisation,  // any other path segment: "meta-llama/", "models/"
  kRegion,        // a cloud region before a vendor: "us."
  kVendor,        // a cloud catalogue's vendor: "anthropic."
  kTag,           // ":free", ":8b", "-v1:0"
  kSnapshot,      // a date: "-2024-08-06", "-20241022", "@20240620", "-0613"
  kRevision,      // a numbered revision: "-001"
  kLatest,        // "-latest"
};

// "host", "organisation", "region", "vendor", "tag", "snapshot", "revision",
// "latest".
std::string_view RemovedKindName(RemovedKind kind);

// One piece taken off, without its separators ("openrouter", "2024-08-06").
struct Removed {
  RemovedKind kind;
  std::string_view text;
};

// An identifier after normalization. Every step takes a piece off one end,
// so both forms are pieces of the lower-cased identifier it was made from,
// and valid as long as that text.
struct NormalizedIdentifier {
  // Without prefixes and tags: the identifier as its provider names it.
  std::string_view named;
  // `named` without dates, revisions and "-latest": what entries match.
  std::string_view base;
  // The pieces removed, in the order they were found; at most kMaxRemoved
  // are kept (a longer chain still normalizes, its tail is not recorded).
  static constexpr size_t kMaxRemoved = 8;
  std::array<Removed, kMaxRemoved> removed{};
  uint8_t removedCount = 0;
};

// Normalizes `lowerID`, an identifier already lower-cased as the rules read
// it. Allocates nothing. Never empties an identifier that was not empty: a
// step that would leave nothing is not taken.
NormalizedIdentifier NormalizeIdentifier(std::string_view lowerID);

// The removed pieces as an explanation says them: "host openrouter,
// snapshot 2024-10-22"; `caseChanged` puts "case" first. Empty when nothing
// was removed.
std::string DescribeRemoved(const NormalizedIdentifier& identifier, bool caseChanged);

}  // namespace knowledge

#endif  // KNOWLEDGE_IDENTIFIER_H_
