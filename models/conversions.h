// Conversion of the catalogue's records to the wire messages of package
// modelservice, field for field, keeping the order of every list.
#ifndef MODELS_CONVERSIONS_H_
#define MODELS_CONVERSIONS_H_

#include "models/model.h"
#include "models/proto/models.pb.h"

namespace models {

// Fills an empty wire property from a catalogue entry.
void PropertyToProto(const ClassificationProperty& property, modelservice::ClassificationProperty* wire);

}  // namespace models

#endif  // MODELS_CONVERSIONS_H_
