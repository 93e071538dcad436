#include "handlers/model_enhancement.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "classifiers/text.h"
#include "logging/logger.h"

namespace handlers {
namespace {

// Sorts by lower-cased text. A list already in strictly increasing order is
// the only possible result of any sort, so it is left as it is; the lists
// of the classifier always come that way.
void sortByLowerCase(std::vector<std::string>& texts) {
  const bool strictlyIncreasing =
      std::adjacent_find(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return !classifiers::LessByLowerCase(a, b);
      }) == texts.end();
  if (!strictlyIncreasing) std::sort(texts.begin(), texts.end(), classifiers::LessByLowerCase);
}

std::string displayNameFromID(const std::string& id) {
  std::string name = id;
  std::replace(name.begin(), name.end(), '-', ' ');
  return name;
}

// `lowerID` is model.ID lower-cased, prepared once for every question that
// is asked about the identifier.
void applyMetadata(models::Model& model, classifiers::ModelMetadata classification,
                   const classifiers::ModelClassifier& classifier, const classifiers::LowerCasedName& lowerID) {
  model.Provider = std::move(classification.Provider);
  model.Family = classification.Series;
  model.Type = std::move(classification.Type);
  model.Series = std::move(classification.Series);
  model.Variant = std::move(classification.Variant);

  sortByLowerCase(classification.Capabilities);
  model.Capabilities = std::move(classification.Capabilities);

  if (model.Version.empty()) model.Version = classifier.GetStandardizedVersion(lowerID);

  const auto& capabilities = model.Capabilities;
  model.IsMultimodal = classification.IsMultimodal ||
                       std::find(capabilities.begin(), capabilities.end(), "vision") != capabilities.end() ||
                       std::find(capabilities.begin(), capabilities.end(), "multimodal") != capabilities.end() ||
                       lowerID.Contains("vision") || lowerID.Contains("gpt-4") || lowerID.Contains("claude-3") ||
                       lowerID.Contains("gemini");
  model.IsExperimental =
      classification.IsExperimental || lowerID.Contains("preview") || lowerID.Contains("experimental");
  model.IsDefault = classifier.IsDefaultModelName(lowerID);
  model.DisplayName = classification.DisplayName.empty() ? displayNameFromID(model.ID)
                                                         : std::move(classification.DisplayName);

  // Only Gemini models that arrive without a size get one; every other model
  // keeps the client's value, 0 included.
  const bool gemini = classifiers::LowerCased(model.Provider).view() == "gemini" || lowerID.Contains("gemini");
  if (gemini && model.ContextSize == 0 && !model.ID.empty()) {
    if (std::optional<int32_t> standard = LookupStandardContextSize(model.ID)) {
      model.ContextSize = *standard;
    } else if (classification.Context > 0) {
      model.ContextSize = static_cast<int32_t>(classification.Context);
    }
  }
}

}  // namespace

std::optional<int32_t> LookupStandardContextSize(std::string_view modelID) {
  for (const StandardContextSize& entry : StandardContextSizes) {
    if (entry.modelID == modelID) return entry.contextSize;
  }
  return std::nullopt;
}

void ApplyModelMetadata(models::Model& model, classifiers::ModelMetadata classification,
                        const classifiers::ModelClassifier& classifier) {
  const classifiers::LowerCasedName lowerID(model.ID);
  applyMetadata(model, std::move(classification), classifier, lowerID);
}

void EnhanceModels(models::ModelList& list, const classifiers::ModelClassifier& classifier) {
  const int total = static_cast<int>(list.size());
  logging::Logf("[DEBUG] Starting model enhancement for %d models...", total);
  for (int position = 0; position < total; ++position) {
    models::Model& model = *list[static_cast<size_t>(position)];
    const classifiers::LowerCasedName lowerID(model.ID);
    applyMetadata(model, classifier.ClassifyModel(lowerID, model.Provider), classifier, lowerID);
    if (position > 0 && position % 10 == 0) {
      logging::Logf("[DEBUG] Enhanced %d/%d models...", position, total);
    }
  }
  logging::Logf("[DEBUG] Finished model enhancement for %d models.", total);
}

}  // namespace handlers
