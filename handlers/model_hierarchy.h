// The tree of a hierarchical answer: provider, then type, then version groups,
// with the models at the leaves.
#ifndef HANDLERS_MODEL_HIERARCHY_H_
#define HANDLERS_MODEL_HIERARCHY_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "handlers/model_enhancement.h"
#include "logging/call_log.h"

namespace handlers {

// The provider > type > version tree of a call's models. Every group covers
// a run of consecutive models in sorted order, so a group is a label and a
// range: of type groups for a provider group, of version groups for a type
// group, and of positions in `order` for a version group.
struct ModelTree {
  struct Group {
    std::string_view value;  // the label; lives as long as the models' texts
    uint32_t begin = 0;
    uint32_t end = 0;
  };

  std::vector<uint32_t> order;  // positions of the models in sorted order
  std::vector<Group> providers;
  std::vector<Group> types;
  std::vector<Group> versions;
};

// Sorts the models (SortModels) and cuts them into groups: a new group starts
// wherever a label changes from one model to the next, at that level or
// above, so a label that comes back starts a further group; groups are never
// merged. Labels: the client's provider text, else Provider, else "Other";
// Type, else "Standard"; Variant, else "Default". Logs each step and each new
// group.
ModelTree BuildModelHierarchy(const std::vector<ClassifiedModel>& models, logging::CallLog& log);

}  // namespace handlers

#endif  // HANDLERS_MODEL_HIERARCHY_H_
