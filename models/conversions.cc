/*
 * Copies internal records into protobuf messages that the caller owns and passes in empty. Scalars
 * are overwritten, but lists are appended to and map pairs inserted, so filling the same message
 * twice would repeat its list entries.
 */
#include "models/conversions.h"

namespace models {

// Empty texts are left unset: the wire value is the same, and setting one
// would allocate a string for nothing.
void ModelToProto(const Model& model, modelservice::Model* wire) {
  if (!model.ID.empty()) wire->set_id(model.ID);
  if (!model.Name.empty()) wire->set_name(model.Name);
  wire->set_context_size(model.ContextSize);
  wire->set_max_tokens(model.MaxTokens);
  if (!model.Provider.empty()) wire->set_provider(model.Provider);
  if (!model.DisplayName.empty()) wire->set_display_name(model.DisplayName);
  if (!model.Description.empty()) wire->set_description(model.Description);
  wire->set_cost_per_token(model.CostPerToken);
  // Add with a range appends in the record's order and copies each string, leaving the record
  // untouched.
  wire->mutable_capabilities()->Add(model.Capabilities.begin(), model.Capabilities.end());
  if (!model.Family.empty()) wire->set_family(model.Family);
  if (!model.Type.empty()) wire->set_type(model.Type);
  if (!model.Series.empty()) wire->set_series(model.Series);
  if (!model.Variant.empty()) wire->set_variant(model.Variant);
  wire->set_is_default(model.IsDefault);
  wire->set_is_multimodal(model.IsMultimodal);
  wire->set_is_experimental(model.IsExperimental);
  if (!model.Version.empty()) wire->set_version(model.Version);
  // The emptiness test also avoids touching the wire map for a record without metadata.
  if (!model.Metadata.empty()) wire->mutable_metadata()->insert(model.Metadata.begin(), model.Metadata.end());
}

// Unlike ModelToProto, this sets its texts without testing for empty ones. The possible values
// keep the order in which the catalogue delivers them.
void PropertyToProto(const ClassificationProperty& property, modelservice::ClassificationProperty* wire) {
  wire->set_name(property.Name);
  wire->set_display_name(property.DisplayName);
  wire->set_description(property.Description);
  wire->mutable_possible_values()->Add(property.PossibleValues.begin(), property.PossibleValues.end());
}

}  // namespace models
