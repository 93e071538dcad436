#include "classifiers/pattern_matcher.h"

#include <algorithm>

#include "classifiers/rules.h"

namespace classifiers {
namespace {

using namespace labels;

// The rule tables keep one rule per line: their order is their meaning.
// clang-format off

// matchOpenAIType: "mini" is tested first, so every mini model is "Mini".
constexpr Rule kOpenAITypeRules[] = {
    {kTypeMini, "mini"},
    {kTypeOSeries, "o1", "o3"},
    {kTypeGPT45, "gpt-4.5", "gpt4.5"},
    {kTypeGPT4, "gpt-4", "gpt4"},
    {kTypeGPT35, "gpt-3.5", "gpt3.5"},
};

constexpr Rule kAnthropicTypeRules[] = {
    {kTypeOpus, "opus"},
    {kTypeSonnet, "sonnet"},
    {kTypeHaiku, "haiku"},
};

// The kinds of Gemini model: the start of matchGeminiType, and the second
// half of a Gemini variant. "flash-lite" contains "flash", and a thinking
// model's name often does too, so both come before "flash".
constexpr Rule kGeminiKindRules[] = {
    {kTypeFlashLite, "flash-lite", "flash lite"},
    {kTypeThinking, "thinking"},
    {kTypeFlash, "flash"},
    {kTypePro, "pro"},
};

// matchGeminiType: the kinds, then one more type that has no variant.
constexpr Rule kGeminiTypeRules[] = {
    kGeminiKindRules[0], kGeminiKindRules[1], kGeminiKindRules[2], kGeminiKindRules[3],
    {kTypeGemma, "gemma"},
};

// matchGeminiVersion; a name with none of the versions is "Gemini 1.0".
constexpr Rule kGeminiSeriesRules[] = {
    {kSeriesGemini25, "2.5"},
    {kSeriesGemini20, "2.0"},
    {kSeriesGemini15, "1.5"},
};

// The first half of a Gemini variant.
constexpr Rule kGeminiVersionRules[] = {
    {kVersion25, "2.5"},
    {kVersion20, "2.0"},
    {kVersion15, "1.5"},
    {kVersion10, "1.0"},
};

constexpr Rule kOpenAIVariantRules[] = {
    {kVariantGPT45, "gpt-4.5"},
    {kVariantGPT4oMini, "gpt-4o-mini"},
    {kVariantGPT4o, "gpt-4o"},
    {kVariantGPT4Turbo, "gpt-4-turbo"},
    {kVariantGPT4Vision, "gpt-4-vision"},
    {kVariantO1Mini, "o1-mini"},
    {kVariantO1, "o1"},
};

// "claude-3" comes after the point versions it lies inside.
constexpr Rule kAnthropicVariantRules[] = {
    {kVariantClaude37, "claude-3.7"},
    {kVariantClaude35, "claude-3.5"},
    {kVariantClaude30, "claude-3"},
    {kVariantClaude20, "claude-2"},
    {kVariantClaudeInstant, "claude-instant"},
};

// clang-format on

// The Claude series that matchClaudeVersion tests, in this order.
constexpr std::string_view kClaudeSeries[] = {kSeriesClaude3, kSeriesClaude2, kSeriesClaude1};

bool ContainsAny(const LowerCasedName& name, const std::vector<Needle>& needles) {
  for (const Needle& needle : needles) {
    if (name.Contains(needle)) return true;
  }
  return false;
}

// Every Gemini variant label, indexed as PatternMatcher::geminiVariants_.
std::vector<std::vector<std::string>> BuildGeminiVariants() {
  std::vector<std::vector<std::string>> variants;
  for (size_t v = 0; v <= std::size(kGeminiVersionRules); ++v) {
    std::vector<std::string>& byKind = variants.emplace_back();
    for (size_t k = 0; k <= std::size(kGeminiKindRules); ++k) {
      std::string label;
      if (v < std::size(kGeminiVersionRules) || k < std::size(kGeminiKindRules)) {
        label = kVariantGemini;
        if (v < std::size(kGeminiVersionRules)) label.append(" ").append(kGeminiVersionRules[v].label);
        if (k < std::size(kGeminiKindRules)) label.append(" ").append(kGeminiKindRules[k].label);
      }
      byKind.push_back(std::move(label));
    }
  }
  return variants;
}

}  // namespace

PatternMatcher::PatternMatcher()
    : providerPatterns_{
          {kOpenAI, {"openai", "gpt", "o1", "dall-e"}},
          {kAnthropic, {"anthropic", "claude"}},
          {kGemini, {"gemini", "google"}},
          {kMeta, {"meta", "llama", "meta-llama"}},
          {kMistral, {"mistral", "mixtral"}},
      },
      seriesPatterns_{
          {kSeriesClaude3, {"claude-3", "claude3", "claude-3.5", "claude-3.7"}},
          {kSeriesClaude2, {"claude-2", "claude2"}},
          {kSeriesClaude1, {"claude-1", "claude1", "claude-instant"}},
          {kSeriesGemini10, {"gemini-1.0", "gemini-1.0-pro"}},
          {kSeriesGemini15, {"gemini-1.5", "gemini-1.5-pro", "gemini-1.5-flash"}},
          {kSeriesGemini20, {"gemini-2.0", "gemini-2.0-pro", "gemini-2.0-flash"}},
          {kSeriesGemini25, {"gemini-2.5", "gemini-2.5-pro", "gemini-2.5-flash"}},
          {kSeriesGemma2, {"gemma-2"}},
          {kImageGeneration, {"dall-e", "imagen", "midjourney", "stable-diffusion"}},
          {kEmbedding, {"embedding", "text-embedding", "embed"}},
      },
      // For providers without rules of their own. "O Series" here only
      // looks for "o1" and "o3"; OpenAI models get their type from
      // kOpenAITypeRules, and the ordering ranks OpenAI names that begin
      // with "o" as O Series.
      typePatterns_{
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
      },
      providerSearchOrder_(buildSearchOrder(providerPatterns_)),
      seriesSearchOrder_(buildSearchOrder(seriesPatterns_)),
      typeSearchOrder_(buildSearchOrder(typePatterns_)),
      geminiVariants_(BuildGeminiVariants()) {}

// A name may hold substrings of several keys (the quantised build
// "llama-2-7b-chat-gptq" holds "llama" and "gpt"). So that the same name
// always gets the same answer, the key whose matching substring is the
// longest wins, and on equal length the key listed first in the table. The
// entries are sorted once into that order, so the first hit decides.
std::vector<PatternMatcher::SearchEntry> PatternMatcher::buildSearchOrder(const std::vector<PatternRow>& table) {
  std::vector<SearchEntry> order;
  for (const PatternRow& row : table) {
    for (const Needle& substring : row.substrings) order.push_back({substring, row.label});
  }
  std::stable_sort(order.begin(), order.end(), [](const SearchEntry& a, const SearchEntry& b) {
    return a.substring.text.size() > b.substring.text.size();
  });
  return order;
}

std::string_view PatternMatcher::firstHit(const std::vector<SearchEntry>& searchOrder,
                                          const LowerCasedName& modelName) {
  for (const SearchEntry& entry : searchOrder) {
    if (modelName.Contains(entry.substring)) return entry.key;
  }
  return {};
}

std::string_view PatternMatcher::matchProviderByName(std::string_view providerName) const {
  for (const PatternRow& row : providerPatterns_) {
    if (row.label == providerName) return row.label;
  }
  return {};
}

std::string_view PatternMatcher::matchProviderByPattern(const LowerCasedName& modelName) const {
  return firstHit(providerSearchOrder_, modelName);
}

std::string_view PatternMatcher::matchSeriesByPattern(const LowerCasedName& modelName) const {
  return firstHit(seriesSearchOrder_, modelName);
}

std::string_view PatternMatcher::matchTypeByPattern(const LowerCasedName& modelName) const {
  return firstHit(typeSearchOrder_, modelName);
}

const std::vector<Needle>& PatternMatcher::seriesSubstrings(std::string_view key) const {
  for (const PatternRow& row : seriesPatterns_) {
    if (row.label == key) return row.substrings;
  }
  static const std::vector<Needle> kNoSubstrings;
  return kNoSubstrings;
}

std::string_view PatternMatcher::matchClaudeVersion(const LowerCasedName& modelName) const {
  for (std::string_view series : kClaudeSeries) {
    if (ContainsAny(modelName, seriesSubstrings(series))) return series;
  }
  return {};
}

std::string_view PatternMatcher::matchGeminiVersion(const LowerCasedName& modelName) const {
  return FirstRuleThatHolds(kGeminiSeriesRules, modelName, kSeriesGemini10);
}

std::string_view PatternMatcher::matchOpenAIType(const LowerCasedName& modelName) const {
  return FirstRuleThatHolds(kOpenAITypeRules, modelName, kTypeStandard);
}

std::string_view PatternMatcher::matchAnthropicType(const LowerCasedName& modelName) const {
  return FirstRuleThatHolds(kAnthropicTypeRules, modelName, kTypeStandard);
}

std::string_view PatternMatcher::matchGeminiType(const LowerCasedName& modelName) const {
  return FirstRuleThatHolds(kGeminiTypeRules, modelName, kTypeStandard);
}

std::string_view PatternMatcher::matchOpenAIVariant(const LowerCasedName& modelName) const {
  return FirstRuleThatHolds(kOpenAIVariantRules, modelName, {});
}

std::string_view PatternMatcher::matchAnthropicVariant(const LowerCasedName& modelName) const {
  return FirstRuleThatHolds(kAnthropicVariantRules, modelName, {});
}

std::string_view PatternMatcher::buildGeminiVariant(const LowerCasedName& modelName) const {
  return geminiVariants_[FirstRuleIndex(kGeminiVersionRules, modelName)][FirstRuleIndex(kGeminiKindRules, modelName)];
}

}  // namespace classifiers
