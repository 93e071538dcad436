/*
 * Checks the filter that decides which models go on, first one model at a time through
 * PassesFilter, then a whole list through FilterModels. A small helper builds models with just the
 * fields the criteria read: context size, the experimental flag and the metadata map. The list
 * test expects positions into the source, not copies of models, so a result has meaning only
 * together with the list it came from.
 */
#include "handlers/criteria_filter.h"

#include <gtest/gtest.h>

namespace handlers {
namespace {

// Metadata stays empty unless given, so most rows describe a model without any "deprecated" key.
modelservice::Model MakeModel(int32_t contextSize, bool experimental,
                              std::map<std::string, std::string> metadata = {}) {
  modelservice::Model model;
  model.set_context_size(contextSize);
  model.set_is_experimental(experimental);
  model.mutable_metadata()->insert(metadata.begin(), metadata.end());
  return model;
}

TEST(CriteriaFilterTest, DecidesEachModelByTheThreeCriteria) {
  struct Case {
    const char* id;
    // The braces give the minimum context size, then whether experimental and whether deprecated
    // models are kept. {} leaves the defaults, which the rows expect to drop both kinds.
    ModelFilter filter;
    modelservice::Model model;
    bool passes;
  } cases[] = {
      {"exactly the minimum stays", {8000, false, false}, MakeModel(8000, false), true},
      {"one below the minimum goes", {8000, false, false}, MakeModel(7999, false), false},
      {"no minimum keeps size 0", {0, false, false}, MakeModel(0, false), true},
      {"negative minimum keeps size 0", {-5, false, false}, MakeModel(0, false), true},
      {"negative size is below a minimum", {1, false, false}, MakeModel(-1, false), false},
      {"experimental dropped by default", {}, MakeModel(0, true), false},
      {"experimental kept on request", {0, true, false}, MakeModel(0, true), true},
      {"deprecated true dropped", {}, MakeModel(0, false, {{"deprecated", "true"}}), false},
      {"deprecated TRUE is not deprecated", {}, MakeModel(0, false, {{"deprecated", "TRUE"}}), true},
      {"deprecated True is not deprecated", {}, MakeModel(0, false, {{"deprecated", "True"}}), true},
      {"deprecated 1 is not deprecated", {}, MakeModel(0, false, {{"deprecated", "1"}}), true},
      {"other key is not deprecated", {}, MakeModel(0, false, {{"Deprecated", "true"}}), true},
      {"deprecated kept on request", {0, false, true}, MakeModel(0, false, {{"deprecated", "true"}}), true},
      {"minimum applies even when all else is allowed", {100, true, true}, MakeModel(99, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(PassesFilter(c.model, c.filter), c.passes);
  }
}

TEST(CriteriaFilterTest, KeepsThePositionsOfPassingModelsInOrder) {
  google::protobuf::RepeatedPtrField<modelservice::Model> models;
  *models.Add() = MakeModel(10, false);
  *models.Add() = MakeModel(10, true);
  *models.Add() = MakeModel(20, false);
  WireModels source(models);
  // The middle model is experimental and the default filter drops it, so 0 and 2 remain: survivors
  // keep their source positions and are not renumbered.
  EXPECT_EQ(FilterModels(source, ModelFilter{}), (std::vector<uint32_t>{0, 2}));

  const google::protobuf::RepeatedPtrField<modelservice::Model> none;
  WireModels empty(none);
  EXPECT_TRUE(FilterModels(empty, ModelFilter{}).empty());
}

}  // namespace
}  // namespace handlers
