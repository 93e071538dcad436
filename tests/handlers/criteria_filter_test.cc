#include "handlers/criteria_filter.h"

#include <gtest/gtest.h>

namespace handlers {
namespace {

models::ModelRef MakeModel(int32_t contextSize, bool experimental, std::map<std::string, std::string> metadata = {}) {
  auto model = std::make_shared<models::Model>();
  model->ContextSize = contextSize;
  model->IsExperimental = experimental;
  model->Metadata = std::move(metadata);
  return model;
}

TEST(CriteriaFilterTest, DecidesEachModelByTheThreeCriteria) {
  struct Case {
    const char* id;
    ModelFilter filter;
    models::ModelRef model;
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
    EXPECT_EQ(PassesFilter(*c.model, c.filter), c.passes);
  }
}

TEST(CriteriaFilterTest, KeepsTheSameRecordsInOrderAndDropsNullReferences) {
  models::ModelRef a = MakeModel(10, false), b = MakeModel(10, true), c = MakeModel(20, false);
  const models::ModelList kept = FilterModels({a, nullptr, b, c}, ModelFilter{});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], a);  // The same record, not a copy.
  EXPECT_EQ(kept[1], c);
  EXPECT_TRUE(FilterModels({}, ModelFilter{}).empty());
}

}  // namespace
}  // namespace handlers
