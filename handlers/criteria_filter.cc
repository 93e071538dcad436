/*
 * Loads each model of a source once, tests it against the request's limits and collects the
 * positions that pass, in the form EnhanceModels takes as `indices`.
 */
#include "handlers/criteria_filter.h"

namespace handlers {

bool PassesFilter(const modelservice::Model& model, const ModelFilter& filter) {
  if (filter.minContextSize > 0 && model.context_size() < filter.minContextSize) return false;
  if (!filter.includeExperimental && model.is_experimental()) return false;
  if (!filter.includeDeprecated) {
    auto it = model.metadata().find("deprecated");
    if (it != model.metadata().end() && it->second == "true") return false;
  }
  return true;
}

std::vector<uint32_t> FilterModels(ModelSource& source, const ModelFilter& filter) {
  std::vector<uint32_t> kept;
  kept.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    const LoadedModel model = source.Load(i);
    // A model that comes back null is left out without an error, whereas EnhanceModelRange stops
    // at one.
    if (model.wire != nullptr && PassesFilter(*model.wire, filter)) kept.push_back(static_cast<uint32_t>(i));
  }
  return kept;
}

}  // namespace handlers
