// The system's vocabulary: every label that the classification engine gives
// a model, that the ordering ranks, that the tree and the flat groups fall
// back to, and that the property catalogue lists. Each text is written here
// once; labels are compared exactly, byte by byte and with letter case.
#ifndef MODELS_LABELS_H_
#define MODELS_LABELS_H_

#include <string_view>

namespace labels {

// Canonical provider names, the only providers the engine gives.
inline constexpr std::string_view kOpenAI = "openai";
inline constexpr std::string_view kAnthropic = "anthropic";
inline constexpr std::string_view kGemini = "gemini";
inline constexpr std::string_view kMeta = "meta";
inline constexpr std::string_view kMistral = "mistral";
inline constexpr std::string_view kOther = "other";

// Series (the family of a model).
inline constexpr std::string_view kSeriesO = "O";
inline constexpr std::string_view kSeriesGPT = "GPT";
inline constexpr std::string_view kSeriesDallE = "DALL-E";
inline constexpr std::string_view kSeriesClaude3 = "Claude 3";
inline constexpr std::string_view kSeriesClaude2 = "Claude 2";
inline constexpr std::string_view kSeriesClaude1 = "Claude 1";
inline constexpr std::string_view kSeriesGemini10 = "Gemini 1.0";
inline constexpr std::string_view kSeriesGemini15 = "Gemini 1.5";
inline constexpr std::string_view kSeriesGemini20 = "Gemini 2.0";
inline constexpr std::string_view kSeriesGemini25 = "Gemini 2.5";
inline constexpr std::string_view kSeriesGemma2 = "Gemma 2";
inline constexpr std::string_view kSeriesGeneral = "General";

// Labels that serve as series, type and variant of the two special records.
inline constexpr std::string_view kImageGeneration = "Image Generation";
inline constexpr std::string_view kEmbedding = "Embedding";

// Types.
inline constexpr std::string_view kTypeOSeries = "O Series";
inline constexpr std::string_view kTypeGPT35 = "GPT 3.5";
inline constexpr std::string_view kTypeGPT4 = "GPT 4";
inline constexpr std::string_view kTypeGPT45 = "GPT 4.5";
inline constexpr std::string_view kTypeMini = "Mini";
inline constexpr std::string_view kTypeOpus = "Opus";
inline constexpr std::string_view kTypeSonnet = "Sonnet";
inline constexpr std::string_view kTypeHaiku = "Haiku";
inline constexpr std::string_view kTypePro = "Pro";
inline constexpr std::string_view kTypeFlashLite = "Flash Lite";
inline constexpr std::string_view kTypeFlash = "Flash";
inline constexpr std::string_view kTypeThinking = "Thinking";
inline constexpr std::string_view kTypeGemma = "Gemma";
inline constexpr std::string_view kTypeVision = "Vision";
inline constexpr std::string_view kTypeStandard = "Standard";

// Variants named by the provider rules; Gemini variants are built from
// "Gemini", a version and a kind, others from the series and the digits.
inline constexpr std::string_view kVariantGPT45 = "GPT-4.5";
inline constexpr std::string_view kVariantGPT4oMini = "GPT-4o Mini";
inline constexpr std::string_view kVariantGPT4o = "GPT-4o";
inline constexpr std::string_view kVariantGPT4Turbo = "GPT-4 Turbo";
inline constexpr std::string_view kVariantGPT4Vision = "GPT-4 Vision";
inline constexpr std::string_view kVariantO1Mini = "O1 Mini";
inline constexpr std::string_view kVariantO1 = "O1";
inline constexpr std::string_view kVariantClaude37 = "Claude 3.7";
inline constexpr std::string_view kVariantClaude35 = "Claude 3.5";
inline constexpr std::string_view kVariantClaude30 = "Claude 3.0";
inline constexpr std::string_view kVariantClaude20 = "Claude 2.0";
inline constexpr std::string_view kVariantClaudeInstant = "Claude Instant";
inline constexpr std::string_view kVariantGemini = "Gemini";

// Capabilities; image-generation models carry kImageGeneration.
inline constexpr std::string_view kCapabilityChat = "chat";
inline constexpr std::string_view kCapabilityVision = "vision";
inline constexpr std::string_view kCapabilityFunctionCalling = "function-calling";
inline constexpr std::string_view kCapabilityEmbedding = "embedding";
// Only knowledge files give these two.
inline constexpr std::string_view kCapabilityAudio = "audio";
inline constexpr std::string_view kCapabilityReasoning = "reasoning";

// Standard versions.
inline constexpr std::string_view kVersion45 = "4.5";
inline constexpr std::string_view kVersion40 = "4.0";
inline constexpr std::string_view kVersion37 = "3.7";
inline constexpr std::string_view kVersion35 = "3.5";
inline constexpr std::string_view kVersion30 = "3.0";
inline constexpr std::string_view kVersion25 = "2.5";
inline constexpr std::string_view kVersion20 = "2.0";
inline constexpr std::string_view kVersion15 = "1.5";
inline constexpr std::string_view kVersion10 = "1.0";

// Context-window buckets, smallest first.
inline constexpr std::string_view kContextSmall = "Small (< 10K)";
inline constexpr std::string_view kContextMedium = "Medium (10K-100K)";
inline constexpr std::string_view kContextLarge = "Large (100K-200K)";
inline constexpr std::string_view kContextVeryLarge = "Very Large (> 200K)";

// Property names: what criteria ask to group by, and the levels of a tree.
inline constexpr std::string_view kPropertyProvider = "provider";
inline constexpr std::string_view kPropertyFamily = "family";
inline constexpr std::string_view kPropertyType = "type";
inline constexpr std::string_view kPropertySeries = "series";
inline constexpr std::string_view kPropertyVariant = "variant";
inline constexpr std::string_view kPropertyCapability = "capability";
inline constexpr std::string_view kPropertyMultimodal = "multimodal";
inline constexpr std::string_view kPropertyContextWindow = "context_window";
inline constexpr std::string_view kLevelVersion = "version";

// What a tree's levels fall back to when a model has no label there.
inline constexpr std::string_view kFallbackProvider = "Other";
inline constexpr std::string_view kFallbackType = kTypeStandard;
inline constexpr std::string_view kFallbackVersion = "Default";

}  // namespace labels

#endif  // MODELS_LABELS_H_
