// Conversions from the internal records to the wire messages of package
// modelservice. Every conversion copies field for field, keeping the order of
// every list and the pairs of every map; OriginalProvider has no wire field.
#ifndef MODELS_CONVERSIONS_H_
#define MODELS_CONVERSIONS_H_

#include "models/model.h"
#include "models/proto/models.pb.h"

namespace models {

// Fills an empty wire model from a record: every field but OriginalProvider,
// the wire provider being the record's Provider.
void ModelToProto(const Model& model, modelservice::Model* wire);

// Fills an empty wire property from a catalogue entry.
void PropertyToProto(const ClassificationProperty& property, modelservice::ClassificationProperty* wire);

}  // namespace models

#endif  // MODELS_CONVERSIONS_H_
