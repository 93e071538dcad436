#include "handlers/property_groups.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace handlers {
namespace {

using Strings = std::vector<std::string>;

struct Row {
  std::string id;
  std::string type;
  std::string series;
  std::string variant;
  Strings capabilities;
  bool multimodal;
  int32_t contextSize;
};

models::ModelList Records(const std::vector<Row>& rows) {
  models::ModelList list;
  for (const Row& row : rows) {
    auto model = std::make_shared<models::Model>();
    model->ID = row.id;
    model->Provider = row.id.substr(0, row.id.find('-'));
    model->Type = row.type;
    model->Family = row.series;
    model->Series = row.series;
    model->Variant = row.variant;
    model->Capabilities = row.capabilities;
    model->IsMultimodal = row.multimodal;
    model->ContextSize = row.contextSize;
    list.push_back(model);
  }
  return list;
}

// "value: id id" per group, in group order.
Strings Render(const std::vector<PropertyGroup>& groups) {
  Strings lines;
  for (const PropertyGroup& group : groups) {
    std::string line = group.Value + ":";
    for (const models::ModelRef& model : group.Models) line += " " + model->ID;
    lines.push_back(line);
  }
  return lines;
}

TEST(ContextWindowLabelTest, EachBoundBelongsToTheLowerBucket) {
  struct Case {
    int32_t size;
    const char* label;
  } cases[] = {
      {-5, "Small (< 10K)"},          {0, "Small (< 10K)"},
      {10000, "Small (< 10K)"},       {10001, "Medium (10K-100K)"},
      {100000, "Medium (10K-100K)"},  {100001, "Large (100K-200K)"},
      {200000, "Large (100K-200K)"},  {200001, "Very Large (> 200K)"},
      {1000000, "Very Large (> 200K)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(ContextWindowLabel(c.size), c.label);
  }
}

TEST(GroupModelsByPropertyTest, GroupsByEachProperty) {
  const models::ModelList list = Records({
      {"gemini-a", "Pro", "Gemini 1.5", "Gemini 1.5 Pro", {"chat", "vision"}, true, 1000000},
      {"openai-b", "Flash", "GPT", "", {"chat", "Image Generation"}, false, 10000},
      {"gemini-c", "Pro", "Gemini 1.5", "Gemini 1.5 Pro", {"function-calling"}, true, 100001},
      {"meta-d", "pro", "", "", {"embedding"}, false, 0},
  });
  struct Case {
    const char* property;
    Strings groups;
  } cases[] = {
      {"type", {"Pro: gemini-a gemini-c", "Flash: openai-b", "pro: meta-d"}},
      {"family", {"Gemini 1.5: gemini-a gemini-c", "GPT: openai-b"}},
      {"series", {"Gemini 1.5: gemini-a gemini-c", "GPT: openai-b"}},
      {"variant", {"Gemini 1.5 Pro: gemini-a gemini-c"}},
      {"provider", {"gemini: gemini-a gemini-c", "openai: openai-b", "meta: meta-d"}},
      {"capability",
       {"chat: gemini-a openai-b", "embedding: meta-d", "function-calling: gemini-c", "Image Generation: openai-b",
        "vision: gemini-a"}},
      {"multimodal", {"Yes: gemini-a gemini-c", "No: openai-b meta-d"}},
      {"context_window",
       {"Very Large (> 200K): gemini-a", "Small (< 10K): openai-b meta-d", "Large (100K-200K): gemini-c"}},
      {"Type", {}},
      {"capabilities", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    EXPECT_EQ(Render(GroupModelsByProperty(list, c.property)), c.groups);
  }
}

TEST(GroupModelsByPropertyTest, EmptyInputAndAllYesGiveNoEmptyGroups) {
  EXPECT_TRUE(GroupModelsByProperty({}, "type").empty());
  const models::ModelList allYes = Records({{"x-a", "T", "S", "", {}, true, 0}, {"x-b", "T", "S", "", {}, true, 0}});
  EXPECT_EQ(Render(GroupModelsByProperty(allYes, "multimodal")), (Strings{"Yes: x-a x-b"}));
  EXPECT_TRUE(GroupModelsByProperty(allYes, "capability").empty());
}

}  // namespace
}  // namespace handlers
