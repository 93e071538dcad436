#include "handlers/model_enhancement.h"

#include <algorithm>
#include <utility>

#include "classifiers/text.h"
#include "logging/logger.h"

namespace handlers {
namespace {

using classifiers::Contains;

// Case-insensitive equality; ASCII folding suffices for comparing with
// "gemini", none of whose letters has a non-ASCII case partner.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    return lower(x) == lower(y);
  });
}

bool lessByLowerCase(const std::string& a, const std::string& b) {
  classifiers::LowerCased lowerA(a);
  classifiers::LowerCased lowerB(b);
  return lowerA.view() < lowerB.view();
}

std::string displayNameFromID(const std::string& id) {
  std::string name = id;
  std::replace(name.begin(), name.end(), '-', ' ');
  return name;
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
  model.Provider = std::move(classification.Provider);
  model.Family = classification.Series;
  model.Type = std::move(classification.Type);
  model.Series = std::move(classification.Series);
  model.Variant = std::move(classification.Variant);

  std::sort(classification.Capabilities.begin(), classification.Capabilities.end(), lessByLowerCase);
  model.Capabilities = std::move(classification.Capabilities);

  if (model.Version.empty()) model.Version = classifier.GetStandardizedVersion(model.ID);

  const classifiers::LowerCased lowerID(model.ID);
  const std::string_view id = lowerID.view();
  const auto& capabilities = model.Capabilities;
  model.IsMultimodal = classification.IsMultimodal ||
                       std::find(capabilities.begin(), capabilities.end(), "vision") != capabilities.end() ||
                       std::find(capabilities.begin(), capabilities.end(), "multimodal") != capabilities.end() ||
                       Contains(id, "vision") || Contains(id, "gpt-4") || Contains(id, "claude-3") ||
                       Contains(id, "gemini");
  model.IsExperimental = classification.IsExperimental || Contains(id, "preview") || Contains(id, "experimental");
  model.IsDefault = classifier.IsDefaultModelName(model.ID);
  model.DisplayName = classification.DisplayName.empty() ? displayNameFromID(model.ID)
                                                         : std::move(classification.DisplayName);

  // Only Gemini models that arrive without a size get one; every other model
  // keeps the client's value, 0 included.
  const bool gemini = equalsIgnoringAsciiCase(model.Provider, "gemini") || Contains(id, "gemini");
  if (gemini && model.ContextSize == 0 && !model.ID.empty()) {
    if (std::optional<int32_t> standard = LookupStandardContextSize(model.ID)) {
      model.ContextSize = *standard;
    } else if (classification.Context > 0) {
      model.ContextSize = static_cast<int32_t>(classification.Context);
    }
  }
}

void EnhanceModels(models::ModelList& list, const classifiers::ModelClassifier& classifier) {
  const int total = static_cast<int>(list.size());
  logging::Logf("[DEBUG] Starting model enhancement for %d models...", total);
  for (int position = 0; position < total; ++position) {
    models::Model& model = *list[static_cast<size_t>(position)];
    ApplyModelMetadata(model, classifier.ClassifyModel(model.ID, model.Provider), classifier);
    if (position > 0 && position % 10 == 0) {
      logging::Logf("[DEBUG] Enhanced %d/%d models...", position, total);
    }
  }
  logging::Logf("[DEBUG] Finished model enhancement for %d models.", total);
}

}  // namespace handlers
