// The order of the models of a hierarchical answer: by provider, then by a
// provider-specific order of types (with special rules for OpenAI's Mini
// models, its "o" names and the GPT 4 family), then newest version first,
// then by name.
#ifndef HANDLERS_MODEL_ORDERING_H_
#define HANDLERS_MODEL_ORDERING_H_

#include <string_view>

#include "models/model.h"

namespace handlers {

// Reorders `list` in place with a stable sort; reads Name, Provider, Type and
// Version of the enhanced records and changes none of them.
void SortModels(models::ModelList& list);

// The numeric reading of a version text: its ASCII digits and dots, in order,
// read as a decimal number. 0 when nothing is left, for a lone "." or more
// than one ".", and when the number lies beyond the range of a double.
double VersionNumber(std::string_view version);

}  // namespace handlers

#endif  // HANDLERS_MODEL_ORDERING_H_
