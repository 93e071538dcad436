#include "handlers/criteria_filter.h"

namespace handlers {

bool PassesFilter(const models::Model& model, const ModelFilter& filter) {
  if (filter.minContextSize > 0 && model.ContextSize < filter.minContextSize) return false;
  if (!filter.includeExperimental && model.IsExperimental) return false;
  if (!filter.includeDeprecated) {
    auto it = model.Metadata.find("deprecated");
    if (it != model.Metadata.end() && it->second == "true") return false;
  }
  return true;
}

models::ModelList FilterModels(const models::ModelList& list, const ModelFilter& filter) {
  models::ModelList kept;
  kept.reserve(list.size());
  for (const models::ModelRef& model : list) {
    if (model != nullptr && PassesFilter(*model, filter)) kept.push_back(model);
  }
  return kept;
}

}  // namespace handlers
