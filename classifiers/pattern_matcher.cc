#include "classifiers/pattern_matcher.h"

namespace classifiers {
namespace {

using namespace labels;

// The rule tables keep one rule per line: their order is their meaning.
// clang-format off

// Read by LongestHit (matchProviderByPattern), and by exact label
// (matchProviderByName).
constexpr LabelRule kProviderRules[] = {
    {kOpenAI, {"openai", "gpt", "o1", "dall-e"}},
    {kAnthropic, {"anthropic", "claude"}},
    {kGemini, {"gemini", "google"}},
    {kMeta, {"meta", "llama", "meta-llama"}},
    {kMistral, {"mistral", "mixtral"}},
};

// The Claude series, read by FirstHit (matchClaudeVersion) and, as the
// first rows of the series table, by LongestHit.
constexpr LabelRule kClaudeSeriesRules[] = {
    {kSeriesClaude3, {"claude-3", "claude3", "claude-3.5", "claude-3.7"}},
    {kSeriesClaude2, {"claude-2", "claude2"}},
    {kSeriesClaude1, {"claude-1", "claude1", "claude-instant"}},
};

// The rest of the series table, read by LongestHit after the Claude rows.
constexpr LabelRule kOtherSeriesRules[] = {
    {kSeriesGemini10, {"gemini-1.0", "gemini-1.0-pro"}},
    {kSeriesGemini15, {"gemini-1.5", "gemini-1.5-pro", "gemini-1.5-flash"}},
    {kSeriesGemini20, {"gemini-2.0", "gemini-2.0-pro", "gemini-2.0-flash"}},
    {kSeriesGemini25, {"gemini-2.5", "gemini-2.5-pro", "gemini-2.5-flash"}},
    {kSeriesGemma2, {"gemma-2"}},
    {kImageGeneration, {"dall-e", "imagen", "midjourney", "stable-diffusion"}},
    {kEmbedding, {"embedding", "text-embedding", "embed"}},
};

// Types for providers without rules of their own, read by LongestHit
// (matchTypeByPattern). "O Series" here only looks for "o1" and "o3"; OpenAI
// models get their type from kOpenAITypeRules.
constexpr LabelRule kTypeRules[] = {
    {kTypeOSeries, {"o1", "o3"}},
    {kTypeGPT35, {"gpt-3.5", "gpt3.5"}},
    {kTypeGPT4, {"gpt-4", "gpt4", "gpt-4o"}},
    {kTypeGPT45, {"gpt-4.5", "gpt4.5"}},
    {kTypeMini, {"mini"}},
    {kTypeOpus, {"opus"}},
    {kTypeSonnet, {"sonnet"}},
    {kTypeHaiku, {"haiku"}},
    {kTypePro, {"pro"}},
    {kTypeFlashLite, {"flash-lite"}},
    {kTypeFlash, {"flash"}},
    {kTypeThinking, {"thinking"}},
    {kTypeVision, {"vision", "multimodal"}},
    {kEmbedding, {"embedding", "embed", "tts"}},
};

// Every table below is read by FirstHit.

// matchOpenAIType: "mini" is tested first, so every mini model is "Mini".
constexpr LabelRule kOpenAITypeRules[] = {
    {kTypeMini, {"mini"}},
    {kTypeOSeries, {"o1", "o3"}},
    {kTypeGPT45, {"gpt-4.5", "gpt4.5"}},
    {kTypeGPT4, {"gpt-4", "gpt4"}},
    {kTypeGPT35, {"gpt-3.5", "gpt3.5"}},
};

constexpr LabelRule kAnthropicTypeRules[] = {
    {kTypeOpus, {"opus"}},
    {kTypeSonnet, {"sonnet"}},
    {kTypeHaiku, {"haiku"}},
};

// The kinds of Gemini model: the start of matchGeminiType, and the second
// half of a Gemini variant. "flash-lite" contains "flash", and a thinking
// model's name often does too, so both come before "flash".
constexpr LabelRule kGeminiKindRules[] = {
    {kTypeFlashLite, {"flash-lite", "flash lite"}},
    {kTypeThinking, {"thinking"}},
    {kTypeFlash, {"flash"}},
    {kTypePro, {"pro"}},
};

// matchGeminiType: the kinds, then one more type that has no variant.
constexpr LabelRule kGeminiTypeRules[] = {
    kGeminiKindRules[0], kGeminiKindRules[1], kGeminiKindRules[2], kGeminiKindRules[3],
    {kTypeGemma, {"gemma"}},
};

// matchGeminiVersion; a name with none of the versions is "Gemini 1.0".
constexpr LabelRule kGeminiSeriesRules[] = {
    {kSeriesGemini25, {"2.5"}},
    {kSeriesGemini20, {"2.0"}},
    {kSeriesGemini15, {"1.5"}},
};

// The first half of a Gemini variant.
constexpr LabelRule kGeminiVersionRules[] = {
    {kVersion25, {"2.5"}},
    {kVersion20, {"2.0"}},
    {kVersion15, {"1.5"}},
    {kVersion10, {"1.0"}},
};

constexpr LabelRule kOpenAIVariantRules[] = {
    {kVariantGPT45, {"gpt-4.5"}},
    {kVariantGPT4oMini, {"gpt-4o-mini"}},
    {kVariantGPT4o, {"gpt-4o"}},
    {kVariantGPT4Turbo, {"gpt-4-turbo"}},
    {kVariantGPT4Vision, {"gpt-4-vision"}},
    {kVariantO1Mini, {"o1-mini"}},
    {kVariantO1, {"o1"}},
};

// "claude-3" comes after the point versions it lies inside.
constexpr LabelRule kAnthropicVariantRules[] = {
    {kVariantClaude37, {"claude-3.7"}},
    {kVariantClaude35, {"claude-3.5"}},
    {kVariantClaude30, {"claude-3"}},
    {kVariantClaude20, {"claude-2"}},
    {kVariantClaudeInstant, {"claude-instant"}},
};

// clang-format on

// Every Gemini variant label, indexed as PatternMatcher::geminiVariants_.
std::vector<std::vector<std::string>> BuildGeminiVariants() {
  std::vector<std::vector<std::string>> variants;
  for (size_t v = 0; v <= std::size(kGeminiVersionRules); ++v) {
    std::vector<std::string>& byKind = variants.emplace_back();
    for (size_t k = 0; k <= std::size(kGeminiKindRules); ++k) {
      std::string label;
      if (v < std::size(kGeminiVersionRules) || k < std::size(kGeminiKindRules)) {
        label = kVariantGemini;
        if (v < std::size(kGeminiVersionRules)) label.append(" ").append(kGeminiVersionRules[v].value);
        if (k < std::size(kGeminiKindRules)) label.append(" ").append(kGeminiKindRules[k].value);
      }
      byKind.push_back(std::move(label));
    }
  }
  return variants;
}

}  // namespace

// A name may hold substrings of several rows (the quantised build
// "llama-2-7b-chat-gptq" holds "llama" and "gpt"); LongestHit gives the same
// name always the same answer.
PatternMatcher::PatternMatcher()
    : providers_(kProviderRules),
      series_(kClaudeSeriesRules, kOtherSeriesRules),
      types_(kTypeRules),
      geminiVariants_(BuildGeminiVariants()) {}

std::string_view PatternMatcher::matchProviderByName(std::string_view providerName) const {
  for (const LabelRule& rule : kProviderRules) {
    if (rule.value == providerName) return rule.value;
  }
  return {};
}

std::string_view PatternMatcher::matchProviderByPattern(const LowerCasedName& modelName) const {
  return providers_.Find(modelName, {});
}

std::string_view PatternMatcher::matchSeriesByPattern(const LowerCasedName& modelName) const {
  return series_.Find(modelName, {});
}

std::string_view PatternMatcher::matchTypeByPattern(const LowerCasedName& modelName) const {
  return types_.Find(modelName, {});
}

std::string_view PatternMatcher::matchClaudeVersion(const LowerCasedName& modelName) const {
  return FirstHit(kClaudeSeriesRules, modelName, {});
}

std::string_view PatternMatcher::matchGeminiVersion(const LowerCasedName& modelName) const {
  return FirstHit(kGeminiSeriesRules, modelName, kSeriesGemini10);
}

std::string_view PatternMatcher::matchOpenAIType(const LowerCasedName& modelName) const {
  return FirstHit(kOpenAITypeRules, modelName, kTypeStandard);
}

std::string_view PatternMatcher::matchAnthropicType(const LowerCasedName& modelName) const {
  return FirstHit(kAnthropicTypeRules, modelName, kTypeStandard);
}

std::string_view PatternMatcher::matchGeminiType(const LowerCasedName& modelName) const {
  return FirstHit(kGeminiTypeRules, modelName, kTypeStandard);
}

std::string_view PatternMatcher::matchOpenAIVariant(const LowerCasedName& modelName) const {
  return FirstHit(kOpenAIVariantRules, modelName, {});
}

std::string_view PatternMatcher::matchAnthropicVariant(const LowerCasedName& modelName) const {
  return FirstHit(kAnthropicVariantRules, modelName, {});
}

std::string_view PatternMatcher::buildGeminiVariant(const LowerCasedName& modelName) const {
  return geminiVariants_[FirstHitIndex(kGeminiVersionRules, modelName)][FirstHitIndex(kGeminiKindRules, modelName)];
}

}  // namespace classifiers
