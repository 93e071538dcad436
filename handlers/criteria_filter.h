// The criteria call's filter: which of the attached models are classified.
#ifndef HANDLERS_CRITERIA_FILTER_H_
#define HANDLERS_CRITERIA_FILTER_H_

#include <cstdint>
#include <vector>

#include "handlers/model_source.h"
#include "models/proto/models.pb.h"

namespace handlers {

// The parts of a criteria request that decide which models stay.
struct ModelFilter {
  int32_t minContextSize = 0;  // 0 or less: no limit.
  bool includeExperimental = false;
  bool includeDeprecated = false;
};

// True unless the model falls below the minimum context size, is
// experimental while those are excluded, or is marked deprecated (metadata
// "deprecated" exactly "true") while those are excluded. Reads the model as
// the client sent it, so it runs before enhancement.
bool PassesFilter(const modelservice::Model& model, const ModelFilter& filter);

// The positions of the source's models that pass, in their order.
std::vector<uint32_t> FilterModels(ModelSource& source, const ModelFilter& filter);

}  // namespace handlers

#endif  // HANDLERS_CRITERIA_FILTER_H_
