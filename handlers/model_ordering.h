// The order of the models of a hierarchical answer: by provider, then by a
// provider-specific order of types (with special rules for OpenAI's Mini
// models, its "o" names and the GPT 4 family), then newest version first,
// then by name.
#ifndef HANDLERS_MODEL_ORDERING_H_
#define HANDLERS_MODEL_ORDERING_H_

#include <cstdint>
#include <vector>

#include "handlers/model_enhancement.h"

namespace handlers {

// The positions of `models` in sorted order, by a stable sort: models the
// order does not tell apart keep their order in the list. Reads LowerName,
// Provider, Type and VersionNum.
std::vector<uint32_t> SortModels(const std::vector<ClassifiedModel>& models);

}  // namespace handlers

#endif  // HANDLERS_MODEL_ORDERING_H_
