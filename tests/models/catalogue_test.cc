// The catalogue's texts are held by the golden answers; these tests hold its
// shape and its agreement with what the engine gives models.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classifiers/classifier.h"
#include "models/labels.h"
#include "models/model.h"
#include "tests/fixtures/model_mix.h"

namespace models {
namespace {

// The reference points into `catalogue`, so the caller must keep that vector in a variable for as
// long as the result is used.
const ClassificationProperty& Property(const std::vector<ClassificationProperty>& catalogue, std::string_view name) {
  auto it = std::find_if(catalogue.begin(), catalogue.end(),
                         [name](const ClassificationProperty& p) { return p.Name == name; });
  EXPECT_NE(it, catalogue.end()) << name;
  return *it;
}

TEST(AvailableClassificationPropertiesTest, FivePropertiesOnlyCapabilitiesSorted) {
  const std::vector<ClassificationProperty> catalogue = AvailableClassificationProperties();
  std::vector<std::string> names;
  for (const ClassificationProperty& property : catalogue) names.push_back(property.Name);
  // Compares the order as well as the names, so moving a property fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"provider", "family", "type", "context_window", "capability"}));
  for (const ClassificationProperty& property : catalogue) {
    SCOPED_TRACE(property.Name);
    EXPECT_FALSE(property.DisplayName.empty());
    EXPECT_FALSE(property.Description.empty());
    const bool sorted = std::is_sorted(property.PossibleValues.begin(), property.PossibleValues.end());
    // Compares two truths, so it fails both when the capability values are out of order and when
    // any other list happens to be sorted.
    EXPECT_EQ(sorted, property.Name == "capability") << "only the capability values come sorted";
    // A set drops repeats: a, b, a would give 2 against 3.
    EXPECT_EQ(std::set<std::string>(property.PossibleValues.begin(), property.PossibleValues.end()).size(),
              property.PossibleValues.size())
        << "a value listed twice";
  }
  EXPECT_EQ(Property(catalogue, "context_window").PossibleValues,
            (std::vector<std::string>{std::string(labels::kContextSmall), std::string(labels::kContextMedium),
                                      std::string(labels::kContextLarge), std::string(labels::kContextVeryLarge)}));
}

// Every provider and type the engine gives a model of the realistic mix and
// the awkward cases is one the catalogue lists, so clients can offer them.
TEST(AvailableClassificationPropertiesTest, ListsEveryProviderAndTypeTheEngineGives) {
  // Kept in a variable because `providers` and `types` below refer into it.
  const std::vector<ClassificationProperty> catalogue = AvailableClassificationProperties();
  const std::vector<std::string>& providers = Property(catalogue, "provider").PossibleValues;
  const std::vector<std::string>& types = Property(catalogue, "type").PossibleValues;
  const classifiers::ModelClassifier classifier;
  modelservice::LoadedModelList models = fixtures::RealisticModels(200);
  const modelservice::LoadedModelList awkward = fixtures::AwkwardModels();
  // Adds the awkward models to the realistic ones, so that one loop covers both.
  for (const modelservice::Model& model : awkward.models()) *models.add_models() = model;
  for (const modelservice::Model& model : models.models()) {
    SCOPED_TRACE(model.id());
    // The client's provider text is only an input here; what must be in the catalogue, letter for
    // letter, is the provider the classifier answers with.
    const classifiers::ModelMetadata classification = classifier.ClassifyModel(model.id(), model.provider());
    EXPECT_NE(std::find(providers.begin(), providers.end(), classification.Provider), providers.end());
    EXPECT_NE(std::find(types.begin(), types.end(), classification.Type), types.end());
  }
}

TEST(AvailableClassificationPropertiesTest, EveryCallReturnsAnIndependentList) {
  std::vector<ClassificationProperty> first = AvailableClassificationProperties();
  // Taken before the edits, as the state to compare with. The edits then reach three depths: a
  // property's own text, the list inside a property, and the length of the catalogue. Storage
  // shared between calls at any of these depths would show up in `second`.
  const std::vector<ClassificationProperty> untouched = AvailableClassificationProperties();
  first[0].Name = "changed";
  first[2].PossibleValues.clear();
  first.pop_back();
  const std::vector<ClassificationProperty> second = AvailableClassificationProperties();
  // Stops the test on a length mismatch, since the loop indexes both lists with one counter.
  ASSERT_EQ(second.size(), untouched.size());
  for (size_t i = 0; i < second.size(); ++i) {
    EXPECT_EQ(second[i].Name, untouched[i].Name);
    EXPECT_EQ(second[i].PossibleValues, untouched[i].PossibleValues);
  }
}

}  // namespace
}  // namespace models
