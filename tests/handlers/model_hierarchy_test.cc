/*
 * Checks how sorted models are cut into a tree of provider, type and version groups. The levels of
 * a ModelTree are flat arrays: begin and end of a provider group index the types, those of a type
 * group the versions, and those of a version group the order, which holds record positions. Render
 * walks these ranges and gives one line per leaf, so that a tree can be compared as text. The
 * positions mean nothing without the records the tree was built from.
 */
#include "handlers/model_hierarchy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/handlers/classified_records.h"
#include "tests/handlers/log_capture.h"

namespace handlers {
namespace {

using Strings = std::vector<std::string>;

struct Row {
  // Labels the provider group. When it is empty, provider does so instead, and when both are empty
  // the label is "Other".
  std::string originalProvider;
  std::string provider;
  std::string type;
  // Labels the version group, with "Default" when empty; the label does not come from version
  // below.
  std::string variant;
  std::string name;
  std::string version = "";
};

// Records as the tree reads them.
class Records : public ClassifiedRecords {
 public:
  // The rows are copied into RecordTexts that the base takes over, so the argument may be a
  // temporary such as a braced list.
  explicit Records(const std::vector<Row>& rows)
      : ClassifiedRecords(TextsOf(rows, [](const Row& row) {
          // Designated initializers must follow the order of the fields in RecordTexts; those left
          // out, such as series, keep their defaults.
          return RecordTexts{.name = row.name,
                             .originalProvider = row.originalProvider,
                             .provider = row.provider,
                             .type = row.type,
                             .variant = row.variant,
                             .version = row.version};
        })) {}

  ModelTree Build(logging::CallLog& log) const { return BuildModelHierarchy(models(), log); }
};

// One line per leaf: "provider > type > version: name name".
Strings Render(const ModelTree& tree, const Records& records) {
  Strings lines;
  for (const ModelTree::Group& provider : tree.providers) {
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. An
    // empty group is reported and then adds no line.
    EXPECT_LT(provider.begin, provider.end) << "a provider group without types";
    for (uint32_t t = provider.begin; t < provider.end; ++t) {
      const ModelTree::Group& type = tree.types[t];
      EXPECT_LT(type.begin, type.end) << "a type group without versions";
      for (uint32_t v = type.begin; v < type.end; ++v) {
        const ModelTree::Group& version = tree.versions[v];
        std::string line =
            std::string(provider.value) + " > " + std::string(type.value) + " > " + std::string(version.value) + ":";
        // The range counts places in the sorted order, so each has to go through tree.order to
        // reach the record it names.
        for (uint32_t p = version.begin; p < version.end; ++p) line += " " + records.Name(tree.order[p]);
        lines.push_back(line);
      }
    }
  }
  return lines;
}

// A group ends where the label differs from the one before it, so equal labels that are apart in
// sorted order give separate groups. The mistral and meta rows sort by version 3, 2, 1 into
// mistral, meta, mistral and give three roots, not two.
TEST(BuildModelHierarchyTest, CutsTheSortedListWhereverALabelChanges) {
  struct Case {
    const char* id;
    // Given in input order, which the tree need not keep. In the second case gpt-4o-mini comes
    // last but sorts first, then o1, then gpt-4o, and this puts "OpenAI" between two groups
    // labelled "openai".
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
    const Records records(c.input);
    logging::CallLog log(nullptr);
    EXPECT_EQ(Render(records.Build(log), records), c.tree);
  }
}

TEST(BuildModelHierarchyTest, LeavesReadLeftToRightGiveTheSortedOrder) {
  // The names decide the order here: a, b and c sit at positions 1, 0 and 2. This puts variant W
  // before V and leaves b and c side by side in one leaf.
  const Records records({{"x", "x", "T", "V", "b"}, {"x", "x", "T", "W", "a"}, {"x", "x", "T", "V", "c"}});
  logging::CallLog log(nullptr);
  const ModelTree tree = records.Build(log);
  EXPECT_EQ(tree.order, (std::vector<uint32_t>{1, 0, 2}));
  EXPECT_EQ(Render(tree, records), (Strings{"x > T > W: a", "x > T > V: b c"}));
  ASSERT_EQ(tree.versions.size(), 2u);
  // The first leaf starts at 0 and the last ends at 3, the number of records, so the leaves span
  // the whole order.
  EXPECT_EQ(tree.versions.front().begin, 0u);
  EXPECT_EQ(tree.versions.back().end, 3u);
}

TEST(BuildModelHierarchyTest, LogsEachStepWithItsIndentation) {
  LogCapture capture;
  {
    logging::CallLog log(&capture);
    // The temporary Records lives to the end of this statement, and the tree is not used beyond
    // it.
    EXPECT_TRUE(Records({}).Build(log).providers.empty());
  }
  EXPECT_EQ(capture.messages(), (Strings{"[DEBUG] buildModelHierarchy: Received 0 models to build hierarchy.",
                                         "[DEBUG] buildModelHierarchy: Finished sorting 0 models.",
                                         "[DEBUG] buildModelHierarchy: No models to build hierarchy for."}));

  capture.clear();
  {
    logging::CallLog log(&capture);
    // The line end in the second provider has to reach the log as a backslash and an n. The empty
    // type and variant of that row bring the fallback labels into the log lines too.
    const Records two({{"OpenAI", "openai", "GPT 4", "GPT-4o", "gpt-4o"}, {"Evil\nprovider", "other", "", "", "x"}});
    EXPECT_EQ(two.Build(log).providers.size(), 2u);
  }
  EXPECT_EQ(capture.messages(),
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
