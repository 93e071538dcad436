// Conversions between the wire messages of package modelservice and the
// internal records. Every conversion copies field for field, keeping the
// order of every list and the pairs of every map; OriginalProvider has no
// wire field.
#ifndef MODELS_CONVERSIONS_H_
#define MODELS_CONVERSIONS_H_

#include "models/model.h"
#include "models/proto/models.pb.h"

namespace models {

// A new internal record from a wire model. The wire provider goes into both
// Provider and OriginalProvider.
ModelRef ModelFromProto(const modelservice::Model& wire);

// New internal records for a list of wire models, in order. The records of
// one list are allocated together: a reference to any of them keeps them all.
ModelList ModelsFromProto(const google::protobuf::RepeatedPtrField<modelservice::Model>& wire);

// Fills an empty wire model from a record: every field but OriginalProvider,
// the wire provider being the record's Provider.
void ModelToProto(const Model& model, modelservice::Model* wire);

// As ModelToProto, but moves the texts, lists and map out of the record,
// leaving it valid but unspecified. Only for records nobody reads afterwards.
void MoveModelToProto(Model& model, modelservice::Model* wire);

// Fills an empty wire property from a catalogue entry.
void PropertyToProto(const ClassificationProperty& property, modelservice::ClassificationProperty* wire);

// Fills an empty wire group with the group, its models and every level below.
void GroupToProto(const HierarchicalModelGroup& group, modelservice::HierarchicalModelGroup* wire);

// As GroupToProto, but moves the models' contents out (MoveModelToProto).
// Only for a tree whose records nobody reads afterwards.
void MoveGroupToProto(HierarchicalModelGroup& group, modelservice::HierarchicalModelGroup* wire);

}  // namespace models

#endif  // MODELS_CONVERSIONS_H_
