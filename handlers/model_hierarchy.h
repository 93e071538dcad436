// The tree of a hierarchical answer: provider, then type, then version groups,
// with the models at the leaves.
#ifndef HANDLERS_MODEL_HIERARCHY_H_
#define HANDLERS_MODEL_HIERARCHY_H_

#include <vector>

#include "models/model.h"

namespace handlers {

// Sorts `list` in place (SortModels) and cuts it into groups: a new group
// starts wherever a label changes from one model to the next, at that level
// or above, so a label that comes back starts a further group; groups are
// never merged. Labels: the client's provider text, else Provider, else
// "Other"; Type, else "Standard"; Variant, else "Default". The leaves hold
// the list's own records in sorted order. Logs each step and each new group.
std::vector<models::HierarchicalModelGroupRef> BuildModelHierarchy(models::ModelList& list);

}  // namespace handlers

#endif  // HANDLERS_MODEL_HIERARCHY_H_
