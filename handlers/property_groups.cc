/*
 * Groups classified models by one named property in a single pass over the list. The name is first
 * turned into an enum value, which decides what text or texts a model contributes; a collector
 * then finds or creates the group of each text and appends the model's position. Groups come out
 * in order of first appearance, except those of capabilities, which are sorted afterwards. Whether
 * a property covers every model is answered from its name alone.
 */
#include "handlers/property_groups.h"

#include <algorithm>
#include <unordered_map>

#include "classifiers/text.h"
#include "models/labels.h"

namespace handlers {
namespace {

enum class Property {
  kType,
  kFamily,
  kSeries,
  kVariant,
  kProvider,
  kCapability,
  kMultimodal,
  kContextWindow,
  kUnknown
};

// Compares the name with each table entry in turn, case included. A name that matches none gives
// kUnknown, which the callers turn into false or an empty result.
Property ParseProperty(std::string_view name) {
  static constexpr std::pair<std::string_view, Property> kNames[] = {
      {labels::kPropertyType, Property::kType},
      {labels::kPropertyFamily, Property::kFamily},
      {labels::kPropertySeries, Property::kSeries},
      {labels::kPropertyVariant, Property::kVariant},
      {labels::kPropertyProvider, Property::kProvider},
      {labels::kPropertyCapability, Property::kCapability},
      {labels::kPropertyMultimodal, Property::kMultimodal},
      {labels::kPropertyContextWindow, Property::kContextWindow},
  };
  for (const auto& [key, property] : kNames) {
    if (key == name) return property;
  }
  return Property::kUnknown;
}

// Collects groups in order of first appearance. The values are views into the
// records or into constants, all of which outlive the collection.
class GroupCollector {
 public:
  void add(std::string_view value, uint32_t member) {
    if (value.empty()) return;
    // The position a new group would get is offered to the index, and try_emplace leaves an
    // existing entry alone, so the stored position is right in both cases. Values A, B, A from
    // members 0, 1, 2 give A {0, 2} and B {1}.
    auto [it, inserted] = index_.try_emplace(value, groups_.size());
    if (inserted) groups_.push_back(PropertyGroup{value, {}});
    groups_[it->second].Members.push_back(member);
  }

  // Afterwards the index still points to groups that have been moved away, so nothing may be added
  // any more.
  std::vector<PropertyGroup> take() { return std::move(groups_); }

 private:
  std::unordered_map<std::string_view, size_t> index_;
  std::vector<PropertyGroup> groups_;
};

}  // namespace

std::string_view ContextWindowLabel(int32_t contextSize) {
  // The tests must stay in ascending order, as the first that holds decides. Zero and negative
  // sizes pass this one and count as small.
  if (contextSize <= 10000) return labels::kContextSmall;
  if (contextSize <= 100000) return labels::kContextMedium;
  if (contextSize <= 200000) return labels::kContextLarge;
  return labels::kContextVeryLarge;
}

// Classification always yields a label for provider, series, type and
// variant (the fallbacks included), and the two derived values always exist.
bool GroupsEveryModel(std::string_view name) {
  const Property property = ParseProperty(name);
  return property != Property::kUnknown && property != Property::kCapability;
}

std::vector<PropertyGroup> GroupModelsByProperty(const std::vector<ClassifiedModel>& models, std::string_view name) {
  const Property property = ParseProperty(name);
  if (property == Property::kUnknown) return {};
  GroupCollector collector;
  for (uint32_t i = 0; i < models.size(); ++i) {
    const ClassifiedModel& model = models[i];
    switch (property) {
      case Property::kType: collector.add(model.Type, i); break;
      // Family and series read the same field, so both properties give the same groups.
      case Property::kFamily: collector.add(model.Series, i); break;
      case Property::kSeries: collector.add(model.Series, i); break;
      case Property::kVariant: collector.add(model.Variant, i); break;
      case Property::kProvider: collector.add(model.Provider, i); break;
      case Property::kCapability:
        // A model joins one group per label here, so it can appear in several groups or in none.
        model.Capabilities.ForEachLabel([&](std::string_view capability) { collector.add(capability, i); });
        break;
      case Property::kMultimodal: collector.add(model.IsMultimodal ? "Yes" : "No", i); break;
      case Property::kContextWindow: collector.add(ContextWindowLabel(model.ContextSize), i); break;
      case Property::kUnknown: break;
    }
  }
  std::vector<PropertyGroup> groups = collector.take();
  if (property == Property::kCapability) {
    // Values that differ only in case compare as equal, and the stable sort keeps them in order of
    // first appearance.
    std::stable_sort(groups.begin(), groups.end(), [](const PropertyGroup& a, const PropertyGroup& b) {
      return classifiers::LessByLowerCase(a.Value, b.Value);
    });
  }
  return groups;
}

}  // namespace handlers
