#include "models/conversions.h"

#include <memory>
#include <utility>
#include <vector>

namespace models {
namespace {

// Hands a field on as a copy or, for records that are dropped afterwards, as
// a move; one field list then serves both conversions.
template <bool kMove, typename T>
decltype(auto) take(T& value) {
  if constexpr (kMove) {
    return std::move(value);
  } else {
    return static_cast<const T&>(value);
  }
}

// Empty texts are left unset: the wire value is the same, and setting one
// would allocate a string for nothing.
template <bool kMove, typename Record>
void fillWireModel(Record& model, modelservice::Model* wire) {
  if (!model.ID.empty()) wire->set_id(take<kMove>(model.ID));
  if (!model.Name.empty()) wire->set_name(take<kMove>(model.Name));
  wire->set_context_size(model.ContextSize);
  wire->set_max_tokens(model.MaxTokens);
  if (!model.Provider.empty()) wire->set_provider(take<kMove>(model.Provider));
  if (!model.DisplayName.empty()) wire->set_display_name(take<kMove>(model.DisplayName));
  if (!model.Description.empty()) wire->set_description(take<kMove>(model.Description));
  wire->set_cost_per_token(model.CostPerToken);
  wire->mutable_capabilities()->Reserve(static_cast<int>(model.Capabilities.size()));
  for (auto& capability : model.Capabilities) wire->add_capabilities(take<kMove>(capability));
  if (!model.Family.empty()) wire->set_family(take<kMove>(model.Family));
  if (!model.Type.empty()) wire->set_type(take<kMove>(model.Type));
  if (!model.Series.empty()) wire->set_series(take<kMove>(model.Series));
  if (!model.Variant.empty()) wire->set_variant(take<kMove>(model.Variant));
  wire->set_is_default(model.IsDefault);
  wire->set_is_multimodal(model.IsMultimodal);
  wire->set_is_experimental(model.IsExperimental);
  if (!model.Version.empty()) wire->set_version(take<kMove>(model.Version));
  if (!model.Metadata.empty()) {
    auto& metadata = *wire->mutable_metadata();
    for (auto& [key, value] : model.Metadata) metadata[key] = take<kMove>(value);
  }
}

template <typename Group, typename FillModel>
void fillWireGroup(Group& group, modelservice::HierarchicalModelGroup* wire, FillModel fillModel) {
  wire->set_group_name(group.GroupName);
  wire->set_group_value(group.GroupValue);
  wire->mutable_models()->Reserve(static_cast<int>(group.Models.size()));
  for (const ModelRef& model : group.Models) fillModel(*model, wire->add_models());
  wire->mutable_children()->Reserve(static_cast<int>(group.Children.size()));
  for (const HierarchicalModelGroupRef& child : group.Children) {
    fillWireGroup(*child, wire->add_children(), fillModel);
  }
}

void fillModel(const modelservice::Model& wire, Model& model) {
  model.ID = wire.id();
  model.Name = wire.name();
  model.ContextSize = wire.context_size();
  model.MaxTokens = wire.max_tokens();
  model.Provider = wire.provider();
  model.OriginalProvider = wire.provider();
  model.DisplayName = wire.display_name();
  model.Description = wire.description();
  model.CostPerToken = wire.cost_per_token();
  model.Capabilities.assign(wire.capabilities().begin(), wire.capabilities().end());
  model.Family = wire.family();
  model.Type = wire.type();
  model.Series = wire.series();
  model.Variant = wire.variant();
  model.IsDefault = wire.is_default();
  model.IsMultimodal = wire.is_multimodal();
  model.IsExperimental = wire.is_experimental();
  model.Version = wire.version();
  for (const auto& [key, value] : wire.metadata()) model.Metadata.emplace(key, value);
}

}  // namespace

ModelRef ModelFromProto(const modelservice::Model& wire) {
  auto model = std::make_shared<Model>();
  fillModel(wire, *model);
  return model;
}

// The records of one list share one allocation, each reference owning the
// whole block: ten thousand records then cost one large allocation instead
// of ten thousand mid-sized ones, which the allocator would otherwise have
// to merge back piece by piece when the call ends.
ModelList ModelsFromProto(const google::protobuf::RepeatedPtrField<modelservice::Model>& wire) {
  const size_t count = static_cast<size_t>(wire.size());
  ModelList list;
  if (count == 0) return list;
  auto block = std::make_shared<std::vector<Model>>(count);
  list.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Model& model = (*block)[i];
    fillModel(wire[static_cast<int>(i)], model);
    list.emplace_back(block, &model);
  }
  return list;
}

void ModelToProto(const Model& model, modelservice::Model* wire) { fillWireModel<false>(model, wire); }

void MoveModelToProto(Model& model, modelservice::Model* wire) { fillWireModel<true>(model, wire); }

void PropertyToProto(const ClassificationProperty& property, modelservice::ClassificationProperty* wire) {
  wire->set_name(property.Name);
  wire->set_display_name(property.DisplayName);
  wire->set_description(property.Description);
  wire->mutable_possible_values()->Add(property.PossibleValues.begin(), property.PossibleValues.end());
}

void GroupToProto(const HierarchicalModelGroup& group, modelservice::HierarchicalModelGroup* wire) {
  fillWireGroup(group, wire, [](const Model& model, modelservice::Model* out) { ModelToProto(model, out); });
}

void MoveGroupToProto(HierarchicalModelGroup& group, modelservice::HierarchicalModelGroup* wire) {
  fillWireGroup(group, wire, [](Model& model, modelservice::Model* out) { MoveModelToProto(model, out); });
}

}  // namespace models
