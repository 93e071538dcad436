/*
 * Checks the order in which SortModels puts models, with their names as the visible result. Rows
 * become ClassifiedRecords, SortModels returns positions into them, and SortedNames turns the
 * positions back into names. A table covers the rules for provider, type, version and name; two
 * further tests cover ties and independence from the input order.
 */
#include "handlers/model_ordering.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/handlers/classified_records.h"

namespace handlers {
namespace {

using Strings = std::vector<std::string>;

struct Row {
  std::string provider;
  std::string type;
  std::string name;
  // Becomes a number when the record is made. An empty text counts as 0 and so sorts behind higher
  // versions where versions are compared.
  std::string version;
};

// The names of `rows` in sorted order.
Strings SortedNames(const std::vector<Row>& rows) {
  const ClassifiedRecords records(TextsOf(rows, [](const Row& row) {
    return RecordTexts{.name = row.name, .provider = row.provider, .type = row.type, .version = row.version};
  }));
  Strings names;
  // Comparison uses the lower-cased names, but Name gives the text as the row spelled it, so
  // expectations keep the original letter case.
  for (uint32_t position : SortModels(records.models())) names.push_back(records.Name(position));
  return names;
}

// The provider's rank comes first (gemini, openai, anthropic, then the rest as one group), then
// the type's rank, then the higher version, then the name. Pairs of openai models have rules of
// their own, which can look at the name before the type or leave the version out.
TEST(SortModelsTest, FollowsTheOrderingRules) {
  struct Case {
    // In the openai mini case the name outweighs the type: gpt-4o-mini-2024-07-18 is typed GPT 4
    // and still comes before o3-mini, typed Mini, while plain gpt-4o goes last.
    const char* id;
    // In the case of the unranked gemini type, Embedding counts as Standard: version 2 puts
    // c-model ahead, and a-embed and b-model, both at version 1, go by name.
    std::vector<Row> input;
    // Where the rules leave a tie, the input order shows. By name length tts-1-hd and dall-e-3
    // both have 8 characters, so the one given first stays first despite its lower version, ahead
    // of whisper-1 with 9.
    Strings expected;
  } cases[] = {
      {"empty", {}, {}},
      {"one", {{"x", "Standard", "solo", ""}}, {"solo"}},
      {"provider ranks; unknown providers last",
       {{"mistral", "Standard", "m", ""},
        {"anthropic", "Standard", "c", ""},
        {"openai", "GPT 4", "o", ""},
        {"gemini", "Pro", "g", ""}},
       {"g", "o", "c", "m"}},
      {"anthropic type ranks",
       {{"anthropic", "Haiku", "h", ""},
        {"anthropic", "Opus", "o", ""},
        {"anthropic", "Standard", "s", ""},
        {"anthropic", "Sonnet", "n", ""}},
       {"n", "o", "h", "s"}},
      {"unknown providers interleave by version and name",
       {{"mistral", "Standard", "mistral-7b", "1"},
        {"meta", "Standard", "llama-3", "2"},
        {"mistral", "Standard", "mistral-large", "3"},
        {"openai", "GPT 4", "gpt-4", ""}},
       {"gpt-4", "mistral-large", "llama-3", "mistral-7b"}},
      {"gemini types, then newest version, version 0 last",
       {{"gemini", "Pro", "gemini-pro", ""},
        {"gemini", "Pro", "gemini-1.5-pro", "1.5"},
        {"gemini", "Flash", "gemini-2.0-flash", "2.0"},
        {"gemini", "Pro", "gemini-2.5-pro", "2.5"},
        {"gemini", "Flash Lite", "gemini-2.0-flash-lite", "2.0"}},
       {"gemini-2.0-flash-lite", "gemini-2.0-flash", "gemini-2.5-pro", "gemini-1.5-pro", "gemini-pro"}},
      {"gemini type outside the table ranks with Standard",
       {{"gemini", "Standard", "b-model", "1"},
        {"gemini", "Embedding", "a-embed", "1"},
        {"gemini", "Gemma", "gemma", "1"},
        {"gemini", "Standard", "c-model", "2"}},
       {"gemma", "c-model", "a-embed", "b-model"}},
      {"openai o names rank as O Series",
       {{"openai", "GPT 4", "gpt-4", ""},
        {"openai", "Standard", "o3", ""},
        {"openai", "GPT 3.5", "gpt-3.5-turbo", ""},
        {"openai", "Standard", "omni-moderation-latest", ""},
        {"openai", "GPT 4.5", "gpt-4.5-preview", ""}},
       {"o3", "omni-moderation-latest", "gpt-4.5-preview", "gpt-4", "gpt-3.5-turbo"}},
      {"every openai mini name comes first, by Mini rank",
       {{"openai", "GPT 4", "gpt-4o", ""},
        {"openai", "Mini", "o3-mini", ""},
        {"openai", "Mini", "o1-mini-2024-09-12", ""},
        {"openai", "GPT 4", "gpt-4o-mini-2024-07-18", ""},
        {"openai", "O Series", "o1-mini", ""},
        {"openai", "Mini", "gpt-4o-mini", ""},
        {"openai", "Mini", "4o-mini", ""}},
       {"4o-mini", "gpt-4o-mini", "o1-mini", "gpt-4o-mini-2024-07-18", "o1-mini-2024-09-12", "o3-mini", "gpt-4o"}},
      {"mini pair of equal rank: newest version, then name",
       {{"openai", "Mini", "x-mini-a", "1"}, {"openai", "Mini", "x-mini-b", "2"}, {"openai", "Mini", "x-mini-0", "1"}},
       {"x-mini-b", "x-mini-0", "x-mini-a"}},
      {"GPT 4 pair: base 4o names, then 4o names, then by name",
       {{"openai", "GPT 4", "gpt-4-turbo", ""},
        {"openai", "GPT 4", "gpt-4o-2024-08-06", ""},
        {"openai", "GPT 4", "gpt-4", ""},
        {"openai", "GPT 4", "gpt-4o", ""},
        {"openai", "GPT 4", "chatgpt-4o-latest", ""},
        {"openai", "GPT 4", "4o", ""}},
       {"4o", "gpt-4o", "chatgpt-4o-latest", "gpt-4o-2024-08-06", "gpt-4", "gpt-4-turbo"}},
      {"openai other pair by name length only, versions and name text ignored",
       {{"openai", "Standard", "text-embedding-3-small", "9"},
        {"openai", "Standard", "whisper-1", "1"},
        {"openai", "Standard", "tts-1-hd", "1"},
        {"openai", "Image Generation", "dall-e-3", "3"}},
       {"tts-1-hd", "dall-e-3", "whisper-1", "text-embedding-3-small"}},
      {"names compare byte-wise, a prefix first, case ignored",
       {{"x", "T", "B-b", ""}, {"x", "T", "a", ""}, {"x", "T", "b", ""}, {"x", "T", "Ab", ""}},
       {"a", "Ab", "b", "B-b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(SortedNames(c.input), c.expected);
  }
}

TEST(SortModelsTest, TiesKeepTheirInputOrder) {
  // The twins differ just in letter case, which the comparison ignores, so the sort has to be
  // stable to keep "twin" before "TWIN". The openai rows still change places, as o3 ranks with O
  // Series.
  EXPECT_EQ(SortedNames({{"openai", "GPT 4", "gpt-4", "4"},
                         {"meta", "Standard", "twin", "1"},
                         {"meta", "Standard", "TWIN", "1"},
                         {"openai", "Standard", "o3", ""}}),
            (Strings{"o3", "gpt-4", "twin", "TWIN"}));
}

// Type labels in unusual letter case (as records built by hand may hold)
// must still be ordered by a strict weak order: then every order of the same
// models, no two of them equivalent, sorts into one result.
TEST(SortModelsTest, UnusualLetterCaseInTypesGivesOneOrderWhateverTheInputOrder) {
  std::vector<Row> rows = {{"openai", "MINI", "a-model", "1"},    {"openai", "mini", "bb-model", "2"},
                           {"openai", "Mini", "c-model", "1"},    {"openai", "GPT 4", "gpt-4o", "1"},
                           {"openai", "O SERIES", "x-mini", "3"}, {"openai", "gpt 4", "chatgpt-4o", "2"}};
  // next_permutation visits every order only when it starts from the smallest, so the rows are
  // first sorted by the same comparison that it uses below. Six different names give 720 orders.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  // This result is the reference for the others. No order is written out, because the test is
  // about agreement and not about which order wins.
  const Strings first = SortedNames(rows);
  do {
    SCOPED_TRACE(rows[0].name + " " + rows[1].name + " " + rows[2].name + " ...");
    // ASSERT ends the test at the first order that disagrees, instead of repeating the failure for
    // the remaining ones.
    ASSERT_EQ(SortedNames(rows), first);
  } while (std::next_permutation(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; }));
}

}  // namespace
}  // namespace handlers
