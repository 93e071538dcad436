// The fixed vocabulary of the classification engine: tables from a label to
// the substrings that identify it, and the matchers that find a model's
// provider, series, type, variant and capabilities in its name.
//
// The matchers work on a LowerCasedName: the classifier lower-cases an
// identifier once and passes the result on. Labels come back as views of
// constant storage, valid as long as the matcher.
#ifndef CLASSIFIERS_PATTERN_MATCHER_H_
#define CLASSIFIERS_PATTERN_MATCHER_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "classifiers/text.h"

namespace classifiers {

// Canonical provider names.
inline constexpr std::string_view kProviderOpenAI = "openai";
inline constexpr std::string_view kProviderAnthropic = "anthropic";
inline constexpr std::string_view kProviderGemini = "gemini";
inline constexpr std::string_view kProviderMeta = "meta";
inline constexpr std::string_view kProviderMistral = "mistral";
inline constexpr std::string_view kProviderOther = "other";

// Labels that more than one part of the engine produces or compares.
inline constexpr std::string_view kSeriesGeneral = "General";
inline constexpr std::string_view kTypeStandard = "Standard";
inline constexpr std::string_view kImageGeneration = "Image Generation";
inline constexpr std::string_view kEmbedding = "Embedding";
inline constexpr std::string_view kSeriesClaude3 = "Claude 3";
inline constexpr std::string_view kTypeOSeries = "O Series";
inline constexpr std::string_view kTypeGPT45 = "GPT 4.5";
inline constexpr std::string_view kTypeGPT4 = "GPT 4";
inline constexpr std::string_view kTypeGPT35 = "GPT 3.5";

// Capability labels.
inline constexpr std::string_view kCapabilityChat = "chat";
inline constexpr std::string_view kCapabilityVision = "vision";
inline constexpr std::string_view kCapabilityFunctionCalling = "function-calling";
inline constexpr std::string_view kCapabilityEmbedding = "embedding";

// One row of a pattern table: a label and its substrings, in table order.
struct PatternRow {
  std::string_view label;
  std::vector<Needle> substrings;
};

// The capabilities of one classification, each held at most once.
// ForEachLabel visits them in ascending order of their lower-cased labels,
// the order in which a record lists them.
struct CapabilitySet {
  bool chat = false;
  bool embedding = false;
  bool functionCalling = false;
  bool imageGeneration = false;
  bool vision = false;

  template <typename Visit>
  void ForEachLabel(Visit visit) const {
    if (chat) visit(kCapabilityChat);
    if (embedding) visit(kCapabilityEmbedding);
    if (functionCalling) visit(kCapabilityFunctionCalling);
    if (imageGeneration) visit(kImageGeneration);
    if (vision) visit(kCapabilityVision);
  }

  bool empty() const { return !(chat || embedding || functionCalling || imageGeneration || vision); }
  bool operator==(const CapabilitySet&) const = default;
};

// Built once; read-only afterwards, shared by all calls without locks.
class PatternMatcher {
 public:
  // Builds the tables; see NewPatternMatcher.
  PatternMatcher();

  // The providerPatterns key equal to `providerName`, or empty.
  std::string_view matchProviderByName(std::string_view providerName) const;

  // The providerPatterns key whose substring occurs in `modelName`, or empty.
  std::string_view matchProviderByPattern(const LowerCasedName& modelName) const;

  // The seriesPatterns key whose substring occurs in `modelName`, or empty.
  std::string_view matchSeriesByPattern(const LowerCasedName& modelName) const;

  // The typePatterns key whose substring occurs in `modelName`, or empty.
  std::string_view matchTypeByPattern(const LowerCasedName& modelName) const;

  // "Claude 3", "Claude 2", "Claude 1" (tested in that order), or empty.
  std::string_view matchClaudeVersion(const LowerCasedName& modelName) const;

  // A Gemini series label; never empty, "Gemini 1.0" when no version occurs.
  std::string_view matchGeminiVersion(const LowerCasedName& modelName) const;

  // An OpenAI type label; never empty, "Standard" when no rule holds.
  std::string_view matchOpenAIType(const LowerCasedName& modelName) const;

  // An Anthropic type label; never empty, "Standard" when no rule holds.
  std::string_view matchAnthropicType(const LowerCasedName& modelName) const;

  // A Gemini type label; never empty, "Standard" when no rule holds.
  std::string_view matchGeminiType(const LowerCasedName& modelName) const;

  // An OpenAI variant label such as "GPT-4o Mini", or empty.
  std::string_view matchOpenAIVariant(const LowerCasedName& modelName) const;

  // An Anthropic variant label such as "Claude 3.5", or empty.
  std::string_view matchAnthropicVariant(const LowerCasedName& modelName) const;

  // "Gemini" with the version and kind found in the name (either may be
  // missing), or empty when neither is found.
  std::string_view buildGeminiVariant(const LowerCasedName& modelName) const;

  // Adds "vision" and "function-calling" to `capabilities` when their rules
  // hold. `provider` takes no part in the rules.
  void addCapabilities(CapabilitySet& capabilities, std::string_view modelType, const LowerCasedName& modelName,
                       std::string_view provider, std::string_view series) const;

 private:
  // One substring of a table with the key it identifies.
  struct SearchEntry {
    Needle substring;
    std::string_view key;
  };

  static std::vector<SearchEntry> buildSearchOrder(const std::vector<PatternRow>& table);
  static std::string_view firstHit(const std::vector<SearchEntry>& searchOrder, const LowerCasedName& modelName);
  const std::vector<Needle>& seriesSubstrings(std::string_view key) const;

  // Constant after construction.
  std::vector<PatternRow> providerPatterns;
  std::vector<PatternRow> seriesPatterns;
  std::vector<PatternRow> typePatterns;
  // Part of the vocabulary, but capabilities come from the fixed rules of
  // addCapabilities, so no matcher reads it.
  std::vector<PatternRow> capabilityPatterns;
  std::vector<SearchEntry> providerSearchOrder;
  std::vector<SearchEntry> seriesSearchOrder;
  std::vector<SearchEntry> typeSearchOrder;
  // Every label buildGeminiVariant can return, indexed by version and kind;
  // the last index of each stands for "none found".
  std::array<std::array<std::string, 5>, 5> geminiVariants;
};

// Builds a matcher with its four tables.
PatternMatcher NewPatternMatcher();

}  // namespace classifiers

#endif  // CLASSIFIERS_PATTERN_MATCHER_H_
