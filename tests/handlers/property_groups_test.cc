/*
 * Checks how context sizes map to window labels and how a list of models falls into flat groups by
 * one property. The grouping tests build rows of plain texts, which Records turns into classified
 * models; Groups then runs GroupModelsByProperty over them and renders each group as one line.
 * Comparing whole lists of lines pins the groups' values, their members and the order of both at
 * once.
 */
#include "handlers/property_groups.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/handlers/classified_records.h"

namespace handlers {
namespace {

using Strings = std::vector<std::string>;

struct Row {
  std::string id;
  std::string type;
  std::string series;
  std::string variant;
  classifiers::CapabilitySet capabilities;
  bool multimodal;
  int32_t contextSize;
};

// Records as the flat groups read them, named by their identifiers; the
// provider is the identifier up to its first "-".
class Records : public ClassifiedRecords {
 public:
  explicit Records(const std::vector<Row>& rows)
      : ClassifiedRecords(TextsOf(rows, [](const Row& row) {
          // For "gemini-a" find returns 6, so the provider is "gemini". An identifier without a
          // dash would give npos and so become the provider whole.
          return RecordTexts{.name = row.id,
                             .provider = row.id.substr(0, row.id.find('-')),
                             .type = row.type,
                             .series = row.series,
                             .variant = row.variant,
                             .capabilities = row.capabilities,
                             .multimodal = row.multimodal,
                             .contextSize = row.contextSize};
        })) {}

  // "value: id id" per group, in group order.
  Strings Groups(std::string_view property) const {
    Strings lines;
    for (const PropertyGroup& group : GroupModelsByProperty(models(), property)) {
      std::string line = std::string(group.Value) + ":";
      for (uint32_t member : group.Members) line += " " + Name(member);
      lines.push_back(line);
    }
    return lines;
  }
};

// Two flags in one set let a single record appear in two capability groups, as gemini-a does under
// chat and vision.
constexpr classifiers::CapabilitySet kChatVision{.chat = true, .vision = true};
constexpr classifiers::CapabilitySet kChatImage{.chat = true, .imageGeneration = true};
constexpr classifiers::CapabilitySet kFunctions{.functionCalling = true};
constexpr classifiers::CapabilitySet kEmbedding{.embedding = true};

TEST(ContextWindowLabelTest, EachBoundBelongsToTheLowerBucket) {
  // Both sides of each limit are tried: 10000 is still Small and 10001 already Medium. Zero and
  // negative sizes count as Small too.
  struct Case {
    int32_t size;
    const char* label;
  } cases[] = {
      {-5, "Small (< 10K)"},
      {0, "Small (< 10K)"},
      {10000, "Small (< 10K)"},
      {10001, "Medium (10K-100K)"},
      {100000, "Medium (10K-100K)"},
      {100001, "Large (100K-200K)"},
      {200000, "Large (100K-200K)"},
      {200001, "Very Large (> 200K)"},
      {1000000, "Very Large (> 200K)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(ContextWindowLabel(c.size), c.label);
  }
}

TEST(GroupModelsByPropertyTest, GroupsByEachProperty) {
  // "Pro" and "pro" must stay apart, and the empty series and variant of meta-d must keep it out
  // of those groups rather than form one without a name.
  const Records records({
      {"gemini-a", "Pro", "Gemini 1.5", "Gemini 1.5 Pro", kChatVision, true, 1000000},
      {"openai-b", "Flash", "GPT", "", kChatImage, false, 10000},
      {"gemini-c", "Pro", "Gemini 1.5", "Gemini 1.5 Pro", kFunctions, true, 100001},
      {"meta-d", "pro", "", "", kEmbedding, false, 0},
  });
  struct Case {
    const char* property;
    // Groups are expected in order of first appearance, except for capabilities: vision comes last
    // there though the first record has it. An unknown property, including "Type" in the wrong
    // case, yields no groups.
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
    EXPECT_EQ(records.Groups(c.property), c.groups);
  }
}

TEST(GroupModelsByPropertyTest, EmptyInputAndAllYesGiveNoEmptyGroups) {
  EXPECT_TRUE(Records({}).Groups("type").empty());
  // Both records are multimodal and have no capability, so a "No" line or any capability line
  // would be a group without members.
  const Records allYes({{"x-a", "T", "S", "", {}, true, 0}, {"x-b", "T", "S", "", {}, true, 0}});
  EXPECT_EQ(allYes.Groups("multimodal"), (Strings{"Yes: x-a x-b"}));
  EXPECT_TRUE(allYes.Groups("capability").empty());
}

}  // namespace
}  // namespace handlers
