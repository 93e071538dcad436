#include "classifiers/context_resolver.h"

#include <optional>

#include "models/labels.h"

namespace classifiers {
namespace {

// clang-format off

// The engine's sizes by known model names, read by LongestHit: keys lie
// inside one another with different sizes ("gpt-4" inside "gpt-4o" and
// "gpt-4-32k"), and the longest key found decides.
constexpr Rule<int64_t> kContextSizeByKnownName[] = {
    {128000, {"gpt-4o"}},
    {128000, {"gpt-4o-mini"}},
    {128000, {"gpt-4-turbo"}},
    {128000, {"gpt-4-vision"}},
    {32768, {"gpt-4-32k"}},
    {8192, {"gpt-4"}},
    {128000, {"gpt-4.5"}},
    {16385, {"gpt-3.5-turbo-16k"}},
    {4096, {"gpt-3.5-turbo"}},
    {32768, {"o1"}},
    {32768, {"o1-mini"}},
    {200000, {"claude-3-opus"}},
    {200000, {"claude-3-sonnet"}},
    {200000, {"claude-3-haiku"}},
    {200000, {"claude-3.5-sonnet"}},
    {200000, {"claude-3.7-opus"}},
    {100000, {"claude-2"}},
    {100000, {"claude-instant"}},
    {32768, {"gemini-1.0-pro"}},
    {1000000, {"gemini-1.5-pro"}},
    {1000000, {"gemini-1.5-flash"}},
    {2000000, {"gemini-2.0-pro"}},
    {1000000, {"gemini-2.0-flash"}},
    {1000000, {"gemini-2.0-flash-lite"}},
};

// The engine's sizes by family, read by FirstHit, for names that hold no
// known name. GPT 3.5 is a family of two sizes; see FamilyContextSize.
constexpr Rule<int64_t> kContextSizeByFamily[] = {
    {200000, {"claude-3"}},
    {32768, {"gemini-1.0"}},
    {1000000, {"gemini-1.5", "gemini-2.0"}},
};

// The answer's sizes of Gemini models sent without one, by exact identifier
// (case-sensitive). Where an identifier is also a known name above, the
// figures may differ ("gemini-2.0-pro", 2000000 there) or the name may be
// unknown there ("gemini-2.5-pro"): an answer takes this table's figure.
constexpr struct {
  std::string_view modelID;
  int32_t contextSize;
} kGeminiAnswerContextSizes[] = {
    {"gemini-1.5-pro", 1000000},
    {"gemini-1.5-pro-latest", 1000000},
    {"gemini-1.5-flash", 1000000},
    {"gemini-1.5-flash-latest", 1000000},
    {"gemini-1.0-pro", 32768},
    {"gemini-1.0-pro-vision", 32768},
    {"gemini-1.0-pro-vision-latest", 32768},
    {"gemini-2.0-pro", 1000000},
    {"gemini-2.0-flash", 1000000},
    {"gemini-2.5-pro", 1000000},
};

// clang-format on

int64_t FamilyContextSize(const LowerCasedName& modelLower) {
  if (modelLower.Contains("gpt-3.5")) return modelLower.Contains("16k") ? 16385 : 4096;
  return FirstHit(kContextSizeByFamily, modelLower, 0);
}

std::optional<int32_t> GeminiAnswerContextSize(std::string_view modelID) {
  for (const auto& entry : kGeminiAnswerContextSizes) {
    if (entry.modelID == modelID) return entry.contextSize;
  }
  return std::nullopt;
}

}  // namespace

ContextResolver::ContextResolver() : knownNames_(kContextSizeByKnownName) {}

int64_t ContextResolver::GetContextSize(const LowerCasedName& modelLower) const {
  const int64_t known = knownNames_.Find(modelLower, 0);
  return known != 0 ? known : FamilyContextSize(modelLower);
}

int32_t AnswerContextSize(int32_t sent, std::string_view modelID, const LowerCasedName& lowerID,
                          std::string_view provider, int64_t classified) {
  if (sent != 0 || modelID.empty()) return sent;
  if (provider != labels::kGemini && !lowerID.Contains("gemini")) return sent;
  if (std::optional<int32_t> standard = GeminiAnswerContextSize(modelID)) return *standard;
  return classified > 0 ? static_cast<int32_t>(classified) : 0;
}

}  // namespace classifiers
