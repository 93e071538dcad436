// The fixed vocabulary of the classification engine: tables from a label to
// the substrings that identify it, and the matchers that find a model's
// provider, series, type, variant and capabilities in its name.
//
// The matchers work on a LowerCasedName: the classifier lower-cases an
// identifier once and passes the result on. Labels come back as views of
// constant storage, valid as long as the matcher.
#ifndef CLASSIFIERS_PATTERN_MATCHER_H_
#define CLASSIFIERS_PATTERN_MATCHER_H_

#include <string>
#include <string_view>
#include <vector>

#include "classifiers/rules.h"
#include "classifiers/text.h"
#include "models/labels.h"

namespace classifiers {

// The capabilities of one classification, each held at most once.
// ForEachLabel visits them in ascending order of their lower-cased labels,
// the order in which a record lists them.
struct CapabilitySet {
  bool audio = false;  // set by knowledge only
  bool chat = false;
  bool embedding = false;
  bool functionCalling = false;
  bool imageGeneration = false;
  bool reasoning = false;  // set by knowledge only
  bool vision = false;

  template <typename Visit>
  void ForEachLabel(Visit visit) const {
    if (audio) visit(labels::kCapabilityAudio);
    if (chat) visit(labels::kCapabilityChat);
    if (embedding) visit(labels::kCapabilityEmbedding);
    if (functionCalling) visit(labels::kCapabilityFunctionCalling);
    if (imageGeneration) visit(labels::kImageGeneration);
    if (reasoning) visit(labels::kCapabilityReasoning);
    if (vision) visit(labels::kCapabilityVision);
  }

  bool empty() const {
    return !(audio || chat || embedding || functionCalling || imageGeneration || reasoning || vision);
  }
  bool operator==(const CapabilitySet&) const = default;
};

// Built once; read-only afterwards, shared by all calls without locks.
class PatternMatcher {
 public:
  PatternMatcher();

  // The provider label equal to `providerName`, or empty.
  std::string_view matchProviderByName(std::string_view providerName) const;

  // The provider label whose substring occurs in `modelName` (LongestHit),
  // or empty.
  std::string_view matchProviderByPattern(const LowerCasedName& modelName) const;

  // The series label whose substring occurs in `modelName` (LongestHit), or
  // empty.
  std::string_view matchSeriesByPattern(const LowerCasedName& modelName) const;

  // The type label whose substring occurs in `modelName` (LongestHit), or
  // empty.
  std::string_view matchTypeByPattern(const LowerCasedName& modelName) const;

  // The substrings that the three searches above decide by, or empty.
  std::string_view providerPatternFound(const LowerCasedName& modelName) const {
    return providers_.FindNeedle(modelName);
  }
  std::string_view seriesPatternFound(const LowerCasedName& modelName) const { return series_.FindNeedle(modelName); }
  std::string_view typePatternFound(const LowerCasedName& modelName) const { return types_.FindNeedle(modelName); }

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

 private:
  // Constant after construction.
  const LongestHit<std::string_view> providers_;
  const LongestHit<std::string_view> series_;
  const LongestHit<std::string_view> types_;
  // Every label buildGeminiVariant can give, by the position of the version
  // rule and of the kind rule that held; the position past the last rule
  // stands for "none held".
  std::vector<std::vector<std::string>> geminiVariants_;
};

}  // namespace classifiers

#endif  // CLASSIFIERS_PATTERN_MATCHER_H_
