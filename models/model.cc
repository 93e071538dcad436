/*
 * Builds the catalogue of properties by which models can be grouped and lets callers extend it
 * with further values. Each property holds its own copies of the label texts, so a caller may
 * change one list without touching the shared constants or another catalogue. Both functions keep
 * the capability list in byte order, while other lists keep the order in which values were written
 * or added.
 */
#include "models/model.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "models/labels.h"

namespace models {
namespace {

// The range constructor builds each string explicitly from its view, because string_view does not
// convert to string implicitly.
std::vector<std::string> Texts(std::initializer_list<std::string_view> texts) {
  return std::vector<std::string>(texts.begin(), texts.end());
}

}  // namespace

std::vector<ClassificationProperty> AvailableClassificationProperties() {
  using namespace labels;
  // Values the engine never gives ("cohere", "GPT-4", "audio", ...) are
  // written here; all others are the engine's own labels.
  std::vector<ClassificationProperty> properties = {
      {std::string(kPropertyProvider), "Provider", "The AI provider that offers the model",
       Texts({kOpenAI, kAnthropic, kGemini, kMeta, kMistral, "cohere", "openrouter", kOther})},
      {std::string(kPropertyFamily), "Model Family", "The family or generation that the model belongs to",
       Texts(
           {"GPT-4", "GPT-3.5", kSeriesClaude3, kSeriesClaude2, kSeriesGemini15, kSeriesGemini10, "Llama", "Mistral"})},
      {std::string(kPropertyType), "Model Type", "The specific type or version of the model",
       Texts({kTypeVision, kTypeStandard, kTypePro, kTypeFlash, kTypeGemma, kTypeOpus, kTypeSonnet, kTypeHaiku,
              kEmbedding, kTypeOSeries, kTypeGPT35, kTypeGPT4, kTypeGPT45, kTypeMini, kTypeFlashLite, kTypeThinking,
              kImageGeneration})},
      {std::string(kPropertyContextWindow), "Context Window", "Grouping based on context window size",
       Texts({kContextSmall, kContextMedium, kContextLarge, kContextVeryLarge})},
      {std::string(kPropertyCapability), "Capabilities", "Special model capabilities",
       Texts({kCapabilityVision, kCapabilityFunctionCalling, kCapabilityEmbedding, "streaming", kCapabilityChat,
              "audio"})},
  };
  // Capability values are the one list delivered sorted, byte-wise.
  for (ClassificationProperty& property : properties) {
    // Here "vision", "function-calling", "embedding", "streaming", "chat", "audio" becomes audio,
    // chat, embedding, function-calling, streaming, vision.
    if (property.Name == kPropertyCapability) {
      std::sort(property.PossibleValues.begin(), property.PossibleValues.end());
      break;
    }
  }
  return properties;
}

void AddPossibleValues(std::vector<ClassificationProperty>& catalogue, std::string_view name,
                       const std::vector<std::string>& values) {
  for (ClassificationProperty& property : catalogue) {
    // A name that the catalogue lacks matches no entry, so the call then changes nothing.
    if (property.Name != name) continue;
    std::vector<std::string>& possible = property.PossibleValues;
    for (const std::string& value : values) {
      // The search also sees values appended earlier in this loop, so a duplicate inside values is
      // added once too. The comparison is exact: "Vision" would be added beside "vision".
      if (std::find(possible.begin(), possible.end(), value) == possible.end()) possible.push_back(value);
    }
    // Appending breaks the byte order: "batch" added to audio, chat lands at the end and has to
    // move between them.
    if (name == labels::kPropertyCapability) std::sort(possible.begin(), possible.end());
  }
}

}  // namespace models
