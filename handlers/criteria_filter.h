// The criteria call's filter: which of the attached models are classified.
#ifndef HANDLERS_CRITERIA_FILTER_H_
#define HANDLERS_CRITERIA_FILTER_H_

#include <cstdint>

#include "models/model.h"

namespace handlers {

// The parts of a criteria request that decide which models stay.
struct ModelFilter {
  int32_t minContextSize = 0;  // 0 or less: no limit.
  bool includeExperimental = false;
  bool includeDeprecated = false;
};

// True unless the model falls below the minimum context size, is
// experimental while those are excluded, or is marked deprecated (metadata
// "deprecated" exactly "true") while those are excluded. Reads the record as
// given, so it must run before enhancement.
bool PassesFilter(const models::Model& model, const ModelFilter& filter);

// The references of `list` that pass, in their order. Null references, which
// an embedding program could attach by mistake, are dropped.
models::ModelList FilterModels(const models::ModelList& list, const ModelFilter& filter);

}  // namespace handlers

#endif  // HANDLERS_CRITERIA_FILTER_H_
