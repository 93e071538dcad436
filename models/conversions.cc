#include "models/conversions.h"

namespace models {

void PropertyToProto(const ClassificationProperty& property, modelservice::ClassificationProperty* wire) {
  wire->set_name(property.Name);
  wire->set_display_name(property.DisplayName);
  wire->set_description(property.Description);
  wire->mutable_possible_values()->Add(property.PossibleValues.begin(), property.PossibleValues.end());
}

}  // namespace models
