#include "handlers/model_hierarchy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/handlers/log_capture.h"

namespace handlers {
namespace {

using Strings = std::vector<std::string>;

struct Row {
  std::string originalProvider;
  std::string provider;
  std::string type;
  std::string variant;
  std::string name;
  std::string version = "";
};

models::ModelList Records(const std::vector<Row>& rows) {
  models::ModelList list;
  for (const Row& row : rows) {
    auto model = std::make_shared<models::Model>();
    model->OriginalProvider = row.originalProvider;
    model->Provider = row.provider;
    model->Type = row.type;
    model->Variant = row.variant;
    model->Name = row.name;
    model->Version = row.version;
    list.push_back(model);
  }
  return list;
}

// One line per leaf: "provider > type > version: name, name".
Strings Render(const std::vector<models::HierarchicalModelGroupRef>& roots) {
  Strings lines;
  for (const auto& provider : roots) {
    EXPECT_EQ(provider->GroupName, "provider");
    EXPECT_TRUE(provider->Models.empty());
    for (const auto& type : provider->Children) {
      EXPECT_EQ(type->GroupName, "type");
      EXPECT_TRUE(type->Models.empty());
      for (const auto& version : type->Children) {
        EXPECT_EQ(version->GroupName, "version");
        EXPECT_TRUE(version->Children.empty());
        std::string line = provider->GroupValue + " > " + type->GroupValue + " > " + version->GroupValue + ":";
        for (const auto& model : version->Models) line += " " + model->Name;
        lines.push_back(line);
      }
    }
  }
  return lines;
}

TEST(BuildModelHierarchyTest, CutsTheSortedListWhereverALabelChanges) {
  struct Case {
    const char* id;
    std::vector<Row> input;
    Strings tree;
  } cases[] = {
      {"fallback labels",
       {{"", "meta", "", "", "a"}, {"", "", "Vision", "V", "b"}},
       {"meta > Standard > Default: a", "Other > Vision > V: b"}},
      {"client's provider text labels the group; repeats are not merged",
       {{"openai", "openai", "GPT 4", "GPT-4o", "gpt-4o"},
        {"OpenAI", "openai", "O Series", "O1", "o1"},
        {"openai", "openai", "Mini", "GPT-4o Mini", "gpt-4o-mini"}},
       {"openai > Mini > GPT-4o Mini: gpt-4o-mini", "OpenAI > O Series > O1: o1", "openai > GPT 4 > GPT-4o: gpt-4o"}},
      {"interleaved unknown providers give three roots",
       {{"mistral", "mistral", "Standard", "General", "mistral-7b", "1"},
        {"meta", "meta", "Standard", "General", "llama-3", "2"},
        {"mistral", "mistral", "Standard", "General", "mistral-large", "3"}},
       {"mistral > Standard > General: mistral-large", "meta > Standard > General: llama-3",
        "mistral > Standard > General: mistral-7b"}},
      {"type label is the model's own type, not the one it is ordered by",
       {{"openai", "openai", "O Series", "O", "o1"},
        {"openai", "openai", "Standard", "O", "o2"},
        {"openai", "openai", "O Series", "O", "o3"}},
       {"openai > O Series > O: o1", "openai > Standard > O: o2", "openai > O Series > O: o3"}},
      {"equally ranked gemini types alternate into new groups",
       {{"gemini", "gemini", "Standard", "X", "a"},
        {"gemini", "gemini", "Embedding", "X", "b"},
        {"gemini", "gemini", "Standard", "X", "c"}},
       {"gemini > Standard > X: a", "gemini > Embedding > X: b", "gemini > Standard > X: c"}},
      {"leaves hold runs of equal variants in sorted order",
       {{"anthropic", "anthropic", "Sonnet", "Claude 3.5", "b"},
        {"anthropic", "anthropic", "Sonnet", "Claude 3.5", "a"},
        {"anthropic", "anthropic", "Sonnet", "Claude 3.0", "c"},
        {"anthropic", "anthropic", "Opus", "Claude 3.0", "d"}},
       {"anthropic > Sonnet > Claude 3.5: a b", "anthropic > Sonnet > Claude 3.0: c",
        "anthropic > Opus > Claude 3.0: d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    models::ModelList list = Records(c.input);
    LogCapture log;
    const std::vector<models::HierarchicalModelGroupRef> roots = BuildModelHierarchy(list);
    EXPECT_EQ(Render(roots), c.tree);
  }
}

TEST(BuildModelHierarchyTest, LeavesHoldTheListsOwnRecordsInSortedOrder) {
  models::ModelList list = Records({{"x", "x", "T", "V", "b"}, {"x", "x", "T", "W", "a"}, {"x", "x", "T", "V", "c"}});
  LogCapture log;
  const auto roots = BuildModelHierarchy(list);
  // The list itself is left sorted: a, b, c.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->Name, "a");
  models::ModelList leaves;
  for (const auto& type : roots.at(0)->Children) {
    for (const auto& version : type->Children) leaves.insert(leaves.end(), version->Models.begin(), version->Models.end());
  }
  EXPECT_EQ(leaves, list);
  EXPECT_EQ(Render(roots), (Strings{"x > T > W: a", "x > T > V: b c"}));
}

TEST(BuildModelHierarchyTest, LogsEachStepWithItsIndentation) {
  LogCapture log;
  models::ModelList empty;
  EXPECT_TRUE(BuildModelHierarchy(empty).empty());
  EXPECT_EQ(log.messages(), (Strings{"[DEBUG] buildModelHierarchy: Received 0 models to build hierarchy.",
                                     "[DEBUG] buildModelHierarchy: Finished sorting 0 models.",
                                     "[DEBUG] buildModelHierarchy: No models to build hierarchy for."}));

  log.clear();
  models::ModelList two = Records({{"OpenAI", "openai", "GPT 4", "GPT-4o", "gpt-4o"},
                                   {"Evil\nprovider", "other", "", "", "x"}});
  EXPECT_EQ(BuildModelHierarchy(two).size(), 2u);
  EXPECT_EQ(log.messages(),
            (Strings{"[DEBUG] buildModelHierarchy: Received 2 models to build hierarchy.",
                     "[DEBUG] buildModelHierarchy: Finished sorting 2 models.",
                     "[DEBUG] buildModelHierarchy: Creating new provider group: OpenAI",
                     "[DEBUG] buildModelHierarchy:   Creating new type group: GPT 4 (under OpenAI)",
                     "[DEBUG] buildModelHierarchy:     Creating new version group: GPT-4o (under OpenAI > GPT 4)",
                     // Client text cannot start a line of its own.
                     "[DEBUG] buildModelHierarchy: Creating new provider group: Evil\\nprovider",
                     "[DEBUG] buildModelHierarchy:   Creating new type group: Standard (under Evil\\nprovider)",
                     "[DEBUG] buildModelHierarchy:     Creating new version group: Default (under Evil\\nprovider > "
                     "Standard)",
                     "[DEBUG] buildModelHierarchy: Finished building hierarchy, returning 2 root groups."}));
}

}  // namespace
}  // namespace handlers
