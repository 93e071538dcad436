#include "classifiers/classifier.h"

#include <limits>
#include <utility>

#include "classifiers/rules.h"
#include "classifiers/text.h"

namespace classifiers {
namespace {

using namespace labels;

// GetStandardizedVersion: plain substring tests in a fixed order, the first
// that hits decides ("4o" is read as 4.0).
// clang-format off
constexpr Rule kStandardVersionRules[] = {
    {kVersion45, "4.5"},
    {kVersion40, "4.0", "4o"},
    {kVersion37, "3.7"},
    {kVersion35, "3.5"},
    {kVersion30, "3.0"},
    {kVersion25, "2.5"},
    {kVersion20, "2.0"},
    {kVersion15, "1.5"},
    {kVersion10, "1.0"},
};
// clang-format on

// The series of an OpenAI model by the first byte of its whole identifier:
// "openai/gpt-4o" is "O".
constexpr struct {
  char first;
  std::string_view series;
} kOpenAISeriesByFirstByte[] = {{'o', kSeriesO}, {'g', kSeriesGPT}, {'d', kSeriesDallE}};

// Types that make a model multimodal and give it vision and function calling.
bool IsVisionType(std::string_view modelType) {
  return modelType == kTypeGPT4 || modelType == kTypeGPT45 || modelType == kTypeOSeries;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of ASCII digits as a decimal number. False when the value does
// not fit in a signed 64-bit integer.
bool ParseDigitRun(std::string_view run, int64_t& value) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t result = 0;
  for (char c : run) {
    const int64_t digit = c - '0';
    if (result > (kMax - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// Calls `onRun` for every maximal run of ASCII digits in `text`, in order.
// UTF-8 sequences never contain ASCII bytes, so walking bytes finds the same
// runs as walking decoded characters.
template <typename OnRun>
void ForEachDigitRun(std::string_view text, OnRun onRun) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (!IsDigit(text[pos])) {
      ++pos;
      continue;
    }
    const size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    onRun(text.substr(start, pos - start));
  }
}

// True iff ExtractVersionNumbers(text) would not be empty.
bool HasVersionNumber(std::string_view text) {
  bool found = false;
  ForEachDigitRun(text, [&found](std::string_view run) {
    int64_t value;
    if (!found && ParseDigitRun(run, value)) found = true;
  });
  return found;
}

// The record of an image-generation or embedding model: the label as series,
// type and variant, one capability, no context size and both flags false.
ModelMetadata SpecialRecord(std::string_view provider, std::string_view label, CapabilitySet capability) {
  ModelMetadata metadata;
  metadata.Provider = provider;
  metadata.Series = label;
  metadata.Type = label;
  metadata.Variant = label;
  metadata.Capabilities = capability;
  return metadata;
}

}  // namespace

ModelClassifier::ModelClassifier() = default;

std::shared_ptr<const ModelClassifier> NewModelClassifier() { return std::make_shared<const ModelClassifier>(); }

ModelMetadata ModelClassifier::ClassifyModel(std::string_view modelID, std::string_view providerHint) const {
  const LowerCasedName modelName(modelID);
  return ClassifyModel(modelName, providerHint);
}

ModelMetadata ModelClassifier::ClassifyModel(const LowerCasedName& modelName, std::string_view providerHint) const {
  // The image test comes first: a name that passes both is an image model.
  if (isImageGenerationModel(modelName)) return createImageGenerationMetadata(modelName, providerHint);
  if (isEmbeddingModel(modelName)) return createEmbeddingModelMetadata(modelName, providerHint);
  return buildStandardModelMetadata(modelName, providerHint);
}

bool ModelClassifier::IsDefaultModelName(std::string_view modelName) const {
  const LowerCasedName name(modelName);
  return IsDefaultModelName(name);
}

bool ModelClassifier::IsDefaultModelName(const LowerCasedName& name) const {
  return defaults_.IsDefaultModel(name) || name.Contains("latest");
}

int64_t ModelClassifier::GetContextSize(std::string_view modelName) const {
  return context_.GetContextSize(LowerCasedName(modelName));
}

ModelHierarchy ModelClassifier::GetModelHierarchy(std::string_view modelID, std::string_view provider) const {
  ModelMetadata metadata = ClassifyModel(modelID, provider);
  return {std::string(metadata.Provider), std::string(metadata.Series), std::string(metadata.Type),
          std::move(metadata.Variant)};
}

std::string_view ModelClassifier::GetStandardizedVersion(std::string_view modelName) const {
  const LowerCasedName name(modelName);
  return GetStandardizedVersion(name);
}

std::string_view ModelClassifier::GetStandardizedVersion(const LowerCasedName& name) const {
  return FirstRuleThatHolds(kStandardVersionRules, name, {});
}

ModelMetadata ModelClassifier::createImageGenerationMetadata(const LowerCasedName& modelName,
                                                             std::string_view providerHint) const {
  return SpecialRecord(determineProvider(modelName, providerHint), kImageGeneration, {.imageGeneration = true});
}

ModelMetadata ModelClassifier::createEmbeddingModelMetadata(const LowerCasedName& modelName,
                                                            std::string_view providerHint) const {
  return SpecialRecord(determineProvider(modelName, providerHint), kEmbedding, {.embedding = true});
}

ModelMetadata ModelClassifier::buildStandardModelMetadata(const LowerCasedName& modelName,
                                                          std::string_view providerHint) const {
  ModelMetadata metadata;
  const std::string_view provider = determineProvider(modelName, providerHint);
  const std::string_view series = determineSeries(modelName, provider);
  const std::string_view modelType = determineType(modelName, provider);
  metadata.Provider = provider;
  metadata.Series = series;
  metadata.Type = modelType;
  metadata.Variant = determineVariant(modelName, provider, series);
  metadata.Context = context_.GetContextSize(modelName);
  metadata.Capabilities = detectCapabilities(modelName, series, modelType);
  metadata.IsMultimodal = isMultimodal(modelName, metadata.Capabilities, series, provider, modelType);
  metadata.IsExperimental = isExperimental(modelName);
  return metadata;
}

std::string_view ModelClassifier::determineProvider(const LowerCasedName& modelName,
                                                    std::string_view providerHint) const {
  if (!providerHint.empty()) {
    // Only the whole hint counts: "OpenAI" names a provider, "google" does not.
    LowerCased hintLower(providerHint);
    std::string_view byHint = patterns_.matchProviderByName(hintLower.view());
    if (!byHint.empty()) return byHint;
  }
  if (size_t slash = modelName.view().find('/'); slash != std::string_view::npos) {
    std::string_view byPrefix = patterns_.matchProviderByName(modelName.view().substr(0, slash));
    if (!byPrefix.empty()) return byPrefix;
  }
  std::string_view byPattern = patterns_.matchProviderByPattern(modelName);
  if (!byPattern.empty()) return byPattern;
  return kOther;
}

std::string_view ModelClassifier::determineSeries(const LowerCasedName& modelName, std::string_view provider) const {
  if (provider == kGemini) return patterns_.matchGeminiVersion(modelName);
  if (provider == kOpenAI && !modelName.view().empty()) {
    for (const auto& rule : kOpenAISeriesByFirstByte) {
      if (modelName.view().front() == rule.first) return rule.series;
    }
  }
  if (provider == kAnthropic) {
    std::string_view claude = patterns_.matchClaudeVersion(modelName);
    if (!claude.empty()) return claude;
  }
  std::string_view byPattern = patterns_.matchSeriesByPattern(modelName);
  if (!byPattern.empty()) return byPattern;
  return kSeriesGeneral;
}

std::string_view ModelClassifier::determineType(const LowerCasedName& modelName, std::string_view provider) const {
  if (provider == kGemini) return patterns_.matchGeminiType(modelName);
  if (provider == kOpenAI) return patterns_.matchOpenAIType(modelName);
  if (provider == kAnthropic) return patterns_.matchAnthropicType(modelName);
  std::string_view byPattern = patterns_.matchTypeByPattern(modelName);
  if (!byPattern.empty()) return byPattern;
  return kTypeStandard;
}

std::string ModelClassifier::determineVariant(const LowerCasedName& modelName, std::string_view provider,
                                              std::string_view series) const {
  std::string_view byProvider;
  if (provider == kGemini) {
    byProvider = patterns_.buildGeminiVariant(modelName);
  } else if (provider == kOpenAI) {
    byProvider = patterns_.matchOpenAIVariant(modelName);
  } else if (provider == kAnthropic) {
    byProvider = patterns_.matchAnthropicVariant(modelName);
  }
  if (!byProvider.empty()) return std::string(byProvider);
  std::string byVersion = ExtractVersionVariant(modelName.view(), series);
  if (!byVersion.empty()) return byVersion;
  return std::string(series);
}

// `modelType` is determineType(modelName, provider), which the caller has
// already run: the type rules are pure, so running them again would give the
// same label. Every standard record can chat.
CapabilitySet ModelClassifier::detectCapabilities(const LowerCasedName& modelName, std::string_view series,
                                                  std::string_view modelType) const {
  return StandardCapabilities(modelType, modelName, series);
}

CapabilitySet StandardCapabilities(std::string_view modelType, const LowerCasedName& modelName,
                                   std::string_view series) {
  const bool claude3OrGemini = series == kSeriesClaude3 || Contains(series, kVariantGemini);
  CapabilitySet capabilities;
  capabilities.chat = true;
  capabilities.vision = IsVisionType(modelType) || claude3OrGemini || modelName.Contains("vision") ||
                        modelName.Contains("multimodal") || modelName.Contains("4o");
  capabilities.functionCalling = IsVisionType(modelType) || modelType == kTypeGPT35 || claude3OrGemini;
  return capabilities;
}

// `provider` and `modelType` are those of the record; the type is reused when
// the identifier alone gives the same provider.
bool ModelClassifier::isMultimodal(const LowerCasedName& modelName, const CapabilitySet& capabilities,
                                   std::string_view series, std::string_view provider,
                                   std::string_view modelType) const {
  if (capabilities.vision) return true;
  // The provider here comes from the identifier alone; the hint of the call
  // plays no part.
  const std::string_view identifierProvider = determineProvider(modelName, {});
  const std::string_view identifierType =
      identifierProvider == provider ? modelType : determineType(modelName, identifierProvider);
  return IsVisionType(identifierType) || series == kSeriesClaude3 || Contains(series, kVariantGemini) ||
         modelName.Contains("vision") || modelName.Contains("multimodal");
}

bool IsMultimodalModel(const ModelMetadata& classification, const LowerCasedName& modelID) {
  return classification.IsMultimodal || classification.Capabilities.vision || modelID.Contains("vision") ||
         modelID.Contains("gpt-4") || modelID.Contains("claude-3") || modelID.Contains("gemini");
}

bool IsExperimentalModel(const ModelMetadata& classification, const LowerCasedName& modelID) {
  return classification.IsExperimental || modelID.Contains("preview") || modelID.Contains("experimental");
}

bool ModelClassifier::isEmbeddingModel(const LowerCasedName& modelName) {
  // "embedding" and "text-embedding" both contain "embed".
  return modelName.Contains("embed");
}

bool ModelClassifier::isImageGenerationModel(const LowerCasedName& modelName) {
  return modelName.Contains("dall-e") || modelName.Contains("image") || modelName.Contains("midjourney") ||
         modelName.Contains("stable-diffusion");
}

bool ModelClassifier::isExperimental(const LowerCasedName& modelName) {
  return modelName.Contains("experimental") || modelName.Contains("preview") || modelName.Contains("alpha") ||
         modelName.Contains("beta");
}

std::vector<int64_t> ExtractVersionNumbers(std::string_view text) {
  std::vector<int64_t> numbers;
  ForEachDigitRun(text, [&numbers](std::string_view run) {
    int64_t value;
    if (ParseDigitRun(run, value)) numbers.push_back(value);
  });
  return numbers;
}

std::string ExtractVersionVariant(std::string_view modelName, std::string_view series) {
  std::string variant;
  bool hasNumber = false;
  bool firstPiece = true;
  size_t pos = 0;
  while (pos < modelName.size()) {
    if (!IsDigit(modelName[pos]) && modelName[pos] != '.') {
      ++pos;
      continue;
    }
    const size_t start = pos;
    while (pos < modelName.size() && (IsDigit(modelName[pos]) || modelName[pos] == '.')) ++pos;
    const std::string_view piece = modelName.substr(start, pos - start);
    if (firstPiece) {
      variant.append(series).push_back(' ');
      firstPiece = false;
    } else {
      variant.push_back('.');
    }
    variant.append(piece);
    hasNumber = hasNumber || HasVersionNumber(piece);
  }
  // A name whose only digit runs are too long for a number has no version.
  if (!hasNumber) variant.clear();
  return variant;
}

}  // namespace classifiers
