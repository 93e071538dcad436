#include "classifiers/pattern_matcher.h"

#include <algorithm>

#include "classifiers/text.h"

namespace classifiers {
namespace {

bool ContainsAny(const LowerCasedName& name, const std::vector<Needle>& needles) {
  for (const Needle& needle : needles) {
    if (name.Contains(needle)) return true;
  }
  return false;
}

constexpr std::array<Needle, 4> kGeminiVersions = {"2.5", "2.0", "1.5", "1.0"};
constexpr std::array<std::string_view, 4> kGeminiKinds = {"Flash Lite", "Thinking", "Flash", "Pro"};
constexpr size_t kNone = 4;

}  // namespace

PatternMatcher::PatternMatcher()
    : providerPatterns{
          {kProviderOpenAI, {"openai", "gpt", "o1", "dall-e"}},
          {kProviderAnthropic, {"anthropic", "claude"}},
          {kProviderGemini, {"gemini", "google"}},
          {kProviderMeta, {"meta", "llama", "meta-llama"}},
          {kProviderMistral, {"mistral", "mixtral"}},
      },
      seriesPatterns{
          {kSeriesClaude3, {"claude-3", "claude3", "claude-3.5", "claude-3.7"}},
          {"Claude 2", {"claude-2", "claude2"}},
          {"Claude 1", {"claude-1", "claude1", "claude-instant"}},
          {"Gemini 1.0", {"gemini-1.0", "gemini-1.0-pro"}},
          {"Gemini 1.5", {"gemini-1.5", "gemini-1.5-pro", "gemini-1.5-flash"}},
          {"Gemini 2.0", {"gemini-2.0", "gemini-2.0-pro", "gemini-2.0-flash"}},
          {"Gemini 2.5", {"gemini-2.5", "gemini-2.5-pro", "gemini-2.5-flash"}},
          {"Gemma 2", {"gemma-2"}},
          {kImageGeneration, {"dall-e", "imagen", "midjourney", "stable-diffusion"}},
          {kEmbedding, {"embedding", "text-embedding", "embed"}},
      },
      typePatterns{
          {kTypeOSeries, {"o1", "o3"}},
          {kTypeGPT35, {"gpt-3.5", "gpt3.5"}},
          {kTypeGPT4, {"gpt-4", "gpt4", "gpt-4o"}},
          {kTypeGPT45, {"gpt-4.5", "gpt4.5"}},
          {"Mini", {"mini"}},
          {"Opus", {"opus"}},
          {"Sonnet", {"sonnet"}},
          {"Haiku", {"haiku"}},
          {"Pro", {"pro"}},
          {"Flash Lite", {"flash-lite"}},
          {"Flash", {"flash"}},
          {"Thinking", {"thinking"}},
          {"Vision", {"vision", "multimodal"}},
          {kEmbedding, {"embedding", "embed", "tts"}},
      },
      capabilityPatterns{
          {kCapabilityVision, {"vision", "image", "multimodal"}},
          {kCapabilityFunctionCalling, {"function", "tool", "api"}},
          {kCapabilityEmbedding, {"embedding", "embed", "vector"}},
          {"audio", {"whisper", "tts", "speech", "audio"}},
          {kCapabilityChat, {"chat", "conversation", "completion"}},
      },
      providerSearchOrder(buildSearchOrder(providerPatterns)),
      seriesSearchOrder(buildSearchOrder(seriesPatterns)),
      typeSearchOrder(buildSearchOrder(typePatterns)) {
  for (size_t v = 0; v <= kNone; ++v) {
    for (size_t k = 0; k <= kNone; ++k) {
      std::string label;
      if (v != kNone || k != kNone) {
        label = "Gemini";
        if (v != kNone) label.append(" ").append(kGeminiVersions[v].text);
        if (k != kNone) label.append(" ").append(kGeminiKinds[k]);
      }
      geminiVariants[v][k] = std::move(label);
    }
  }
}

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
  for (const PatternRow& row : providerPatterns) {
    if (row.label == providerName) return row.label;
  }
  return {};
}

std::string_view PatternMatcher::matchProviderByPattern(const LowerCasedName& modelName) const {
  return firstHit(providerSearchOrder, modelName);
}

std::string_view PatternMatcher::matchSeriesByPattern(const LowerCasedName& modelName) const {
  return firstHit(seriesSearchOrder, modelName);
}

std::string_view PatternMatcher::matchTypeByPattern(const LowerCasedName& modelName) const {
  return firstHit(typeSearchOrder, modelName);
}

const std::vector<Needle>& PatternMatcher::seriesSubstrings(std::string_view key) const {
  for (const PatternRow& row : seriesPatterns) {
    if (row.label == key) return row.substrings;
  }
  static const std::vector<Needle> kNoSubstrings;
  return kNoSubstrings;
}

std::string_view PatternMatcher::matchClaudeVersion(const LowerCasedName& modelName) const {
  for (std::string_view key : {kSeriesClaude3, std::string_view("Claude 2"), std::string_view("Claude 1")}) {
    if (ContainsAny(modelName, seriesSubstrings(key))) return key;
  }
  return {};
}

std::string_view PatternMatcher::matchGeminiVersion(const LowerCasedName& modelName) const {
  if (modelName.Contains("2.5")) return "Gemini 2.5";
  if (modelName.Contains("2.0")) return "Gemini 2.0";
  if (modelName.Contains("1.5")) return "Gemini 1.5";
  return "Gemini 1.0";
}

std::string_view PatternMatcher::matchOpenAIType(const LowerCasedName& modelName) const {
  if (modelName.Contains("mini")) return "Mini";
  if (modelName.Contains("o1") || modelName.Contains("o3")) return kTypeOSeries;
  if (modelName.Contains("gpt-4.5") || modelName.Contains("gpt4.5")) return kTypeGPT45;
  if (modelName.Contains("gpt-4") || modelName.Contains("gpt4")) return kTypeGPT4;
  if (modelName.Contains("gpt-3.5") || modelName.Contains("gpt3.5")) return kTypeGPT35;
  return kTypeStandard;
}

std::string_view PatternMatcher::matchAnthropicType(const LowerCasedName& modelName) const {
  if (modelName.Contains("opus")) return "Opus";
  if (modelName.Contains("sonnet")) return "Sonnet";
  if (modelName.Contains("haiku")) return "Haiku";
  return kTypeStandard;
}

std::string_view PatternMatcher::matchGeminiType(const LowerCasedName& modelName) const {
  if (modelName.Contains("flash-lite") || modelName.Contains("flash lite")) return "Flash Lite";
  if (modelName.Contains("thinking")) return "Thinking";
  if (modelName.Contains("flash")) return "Flash";
  if (modelName.Contains("pro")) return "Pro";
  if (modelName.Contains("gemma")) return "Gemma";
  return kTypeStandard;
}

std::string_view PatternMatcher::matchOpenAIVariant(const LowerCasedName& modelName) const {
  if (modelName.Contains("gpt-4.5")) return "GPT-4.5";
  if (modelName.Contains("gpt-4o-mini")) return "GPT-4o Mini";
  if (modelName.Contains("gpt-4o")) return "GPT-4o";
  if (modelName.Contains("gpt-4-turbo")) return "GPT-4 Turbo";
  if (modelName.Contains("gpt-4-vision")) return "GPT-4 Vision";
  if (modelName.Contains("o1-mini")) return "O1 Mini";
  if (modelName.Contains("o1")) return "O1";
  return {};
}

std::string_view PatternMatcher::matchAnthropicVariant(const LowerCasedName& modelName) const {
  if (modelName.Contains("claude-3.7")) return "Claude 3.7";
  if (modelName.Contains("claude-3.5")) return "Claude 3.5";
  if (modelName.Contains("claude-3")) return "Claude 3.0";
  if (modelName.Contains("claude-2")) return "Claude 2.0";
  if (modelName.Contains("claude-instant")) return "Claude Instant";
  return {};
}

std::string_view PatternMatcher::buildGeminiVariant(const LowerCasedName& modelName) const {
  size_t version = kNone;
  for (size_t v = 0; v < kGeminiVersions.size(); ++v) {
    if (modelName.Contains(kGeminiVersions[v])) {
      version = v;
      break;
    }
  }
  size_t kind = kNone;
  if (modelName.Contains("flash-lite") || modelName.Contains("flash lite")) {
    kind = 0;
  } else if (modelName.Contains("thinking")) {
    kind = 1;
  } else if (modelName.Contains("flash")) {
    kind = 2;
  } else if (modelName.Contains("pro")) {
    kind = 3;
  }
  return geminiVariants[version][kind];
}

void PatternMatcher::addCapabilities(CapabilitySet& capabilities, std::string_view modelType,
                                     const LowerCasedName& modelName, std::string_view /*provider*/,
                                     std::string_view series) const {
  const bool gptOrOSeries = modelType == kTypeGPT4 || modelType == kTypeGPT45 || modelType == kTypeOSeries;
  const bool claude3OrGemini = series == kSeriesClaude3 || Contains(series, "Gemini");
  if (gptOrOSeries || claude3OrGemini || modelName.Contains("vision") || modelName.Contains("multimodal") ||
      modelName.Contains("4o")) {
    capabilities.vision = true;
  }
  if (gptOrOSeries || modelType == kTypeGPT35 || claude3OrGemini) {
    capabilities.functionCalling = true;
  }
}

PatternMatcher NewPatternMatcher() { return PatternMatcher(); }

}  // namespace classifiers
