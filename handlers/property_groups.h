// Flat classification: the models grouped by the values of one property.
#ifndef HANDLERS_PROPERTY_GROUPS_H_
#define HANDLERS_PROPERTY_GROUPS_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "handlers/model_enhancement.h"
#include "models/labels.h"

namespace handlers {

// The properties of a flat answer when a criteria request names none.
inline constexpr std::array<std::string_view, 4> kDefaultClassificationProperties = {
    labels::kPropertyProvider, labels::kPropertyFamily, labels::kPropertyType, labels::kPropertyCapability};

// The models that share one value of a property.
struct PropertyGroup {
  std::string_view Value;         // lives as long as the models' texts
  std::vector<uint32_t> Members;  // positions in the model list, in list order
};

// The bucket of a context size; each bound belongs to the lower bucket:
// "Small (< 10K)" up to 10000, "Medium (10K-100K)" up to 100000,
// "Large (100K-200K)" up to 200000, "Very Large (> 200K)" above.
std::string_view ContextWindowLabel(int32_t contextSize);

// True when GroupModelsByProperty(models, `property`) puts every model in at
// least one group: each model has exactly one value of it, never empty
// ("capability" does not count, as a model may have none).
bool GroupsEveryModel(std::string_view property);

// One group per distinct non-empty value of `property` ("type", "family",
// "series", "variant", "provider", "capability" (one value per entry),
// "multimodal" ("Yes"/"No"), "context_window"); names are matched exactly and
// any other yields no groups. "capability" groups come sorted by their
// lower-cased value; all others in the order in which their value first
// appears in `list`.
std::vector<PropertyGroup> GroupModelsByProperty(const std::vector<ClassifiedModel>& models, std::string_view property);

}  // namespace handlers

#endif  // HANDLERS_PROPERTY_GROUPS_H_
