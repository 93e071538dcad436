/*
 * Checks the store of knowledge entries from loading to lookup. Files are parsed and validated
 * together, and loading gives either a knowledge object or a text with the faults found. Resolve
 * then takes a normalized identifier and returns the matches of the files, from which each field
 * is picked separately. CheckKnowledge looks at a loaded object for entries that can have no
 * effect. The order in which files are given matters throughout, because later ones override
 * earlier ones.
 */
#include "knowledge/knowledge.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace knowledge {
namespace {

using ::testing::AnyOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string File(std::string_view name, std::string_view entries) {
  return "{\"format\": 1, \"name\": \"" + std::string(name) + "\", \"version\": \"v1\", \"entries\": [\n" +
         std::string(entries) + "\n]}";
}

// Despite its name it does not stop the test: a failed load is recorded and nullptr returned.
// Callers therefore check the pointer with ASSERT_NE before using it.
std::shared_ptr<const Knowledge> LoadOrDie(const std::vector<FileText>& files) {
  auto loaded = Knowledge::Load(files);
  EXPECT_TRUE(loaded.ok()) << loaded.error();
  return loaded.ok() ? loaded.value() : nullptr;
}

// The entry number and match of `id` (lower-cased) in a one-file knowledge.
std::string MatchOf(const Knowledge& knowledge, std::string_view id) {
  const Resolution resolution = knowledge.Resolve(NormalizeIdentifier(id));
  // Has to come before the first match is read, since an identifier that meets no entry has none.
  if (resolution.empty()) return "none";
  const Match& match = resolution.matches[0];
  return std::to_string(match.entry->number) + " " + std::string(MatchKindName(match.kind)) + " " +
         std::string(match.text);
}

// Two rows traced: "gpt-4o-mini" meets a prefix of 11 characters and a contained text of 10, so
// the prefix wins by length. "x-gpt-4o-mini" begins with none of the prefixes, and among the
// contained texts of 10, 4 and 3 characters the longest wins. An exact text beats both kinds, and
// "o3-latest" reaches the exact "o3" through its base form.
TEST(KnowledgeTest, ExactBeatsPatternsAndLongerPatternsBeatShorter) {
  const auto knowledge = LoadOrDie({{"t.json", File("t", R"(
    {"prefix": "gpt-4o", "family": "GPT 4o"},
    {"prefix": ["gpt-4o-mini", "gpt-4.1"], "family": "mini"},
    {"exact": "gpt-4o-mini-2024-07-18", "contextSize": 1},
    {"contains": "mini", "type": "Mini"},
    {"contains": "gpt-4o-min", "type": "ten"},
    {"contains": "-4o", "type": "three"},
    {"exact": "o3", "family": "O3"}
  )")}});
  ASSERT_NE(knowledge, nullptr);
  struct Case {
    std::string_view id;
    std::string_view match;
  } cases[] = {
      {"gpt-4o", "1 prefix gpt-4o"},
      {"gpt-4o-2024-08-06", "1 prefix gpt-4o"},
      {"gpt-4o-mini", "2 prefix gpt-4o-mini"},
      // The exact text meets the identifier as its provider names it, dated.
      {"gpt-4o-mini-2024-07-18", "3 exact gpt-4o-mini-2024-07-18"},
      {"openrouter/openai/gpt-4o-mini:free", "2 prefix gpt-4o-mini"},
      // A longer text found inside beats a shorter prefix.
      {"x-gpt-4o-mini", "5 contains gpt-4o-min"},
      {"chatgpt-4o", "6 contains -4o"},
      {"o3-mini", "4 contains mini"},
      {"o3", "7 exact o3"},
      {"o3-latest", "7 exact o3"},
      {"o4", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    EXPECT_EQ(MatchOf(*knowledge, c.id), c.match);
  }
}

// The prefix is deliberately the second entry, so a lookup that simply kept the first of two
// equally long matches would fail. With "x-" in front, only the contained text still applies.
TEST(KnowledgeTest, OnEqualLengthAPrefixBeatsAContainedText) {
  const auto knowledge = LoadOrDie({{"t.json", File("t", R"(
    {"contains": "grok", "family": "inside"},
    {"prefix": "grok", "family": "start"}
  )")}});
  ASSERT_NE(knowledge, nullptr);
  EXPECT_EQ(MatchOf(*knowledge, "grok-4"), "2 prefix grok");
  EXPECT_EQ(MatchOf(*knowledge, "x-grok-4"), "1 contains grok");
}

// The catalogue matches "o3" exactly and curated only by prefix, yet curated's context size wins.
// The order of files therefore outranks the kind of match, which decides only within one file.
TEST(KnowledgeTest, LaterFilesWinFieldByField) {
  const auto knowledge = LoadOrDie({
      {"catalogue.json", File("catalogue", R"({"exact": "o3", "contextSize": 100, "provider": "openai"})")},
      {"curated.json", File("curated", R"({"prefix": "o3", "contextSize": 200000, "family": "O3"})")},
  });
  ASSERT_NE(knowledge, nullptr);
  const Resolution resolution = knowledge->Resolve(NormalizeIdentifier("o3"));
  // Each of the two files contributes its own match, and both are kept so that fields can be taken
  // from either.
  ASSERT_EQ(resolution.count, 2);
  EXPECT_EQ(resolution.For(Field::kContextSize)->entry->contextSize, 200000);
  EXPECT_EQ(resolution.For(Field::kContextSize)->file->name, "curated");
  // Curated names no provider, so the earlier file's value shows through instead of being blanked
  // by the later match.
  EXPECT_EQ(resolution.For(Field::kProvider)->file->name, "catalogue");
  EXPECT_EQ(resolution.For(Field::kFamily)->entry->family, "O3");
  // A field that no match names gives nullptr, so the result has to be tested before it is
  // followed unless the field is known to be set.
  EXPECT_EQ(resolution.For(Field::kType), nullptr);
  EXPECT_THAT(knowledge->providers(), ElementsAre("openai"));
  EXPECT_EQ(knowledge->Describe(), "catalogue v1, curated v1");
}

TEST(KnowledgeTest, RefusesFaultsWithTheirPlace) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view error;
  } cases[] = {
      {"syntax", "{\"format\": 1,\n \"name\" \"x\"}", "bad.json: line 2, column 9: ':' should follow the member name"},
      {"not an object", "[]", "bad.json: line 1, column 1: a knowledge file is an object"},
      {"format", "{\"format\": 2, \"name\": \"x\", \"version\": \"1\", \"entries\": []}",
       "bad.json: line 1, column 12: \"format\" must be 1"},
      {"missing member", "{\"format\": 1, \"name\": \"x\", \"entries\": []}",
       "bad.json: line 1, column 1: member \"version\" is missing"},
      {"unknown top member", "{\"format\": 1, \"name\": \"x\", \"version\": \"1\", \"entries\": [], \"x\": 1}",
       "bad.json: line 1, column 64: unknown member \"x\""},
      {"no match", File("x", R"({"family": "F"})"), "bad.json: line 2, column 1: an entry needs"},
      {"unknown field", File("x", R"({"exact": "a", "familly": "F"})"),
       "line 2, column 27: unknown member \"familly\""},
      {"repeated match", File("x", "{\"prefix\": \"gpt\"},\n{\"prefix\": [\"o1\", \"gpt\"]}"),
       "bad.json: line 3, column 19: prefix \"gpt\" is already matched by entry 1 (line 2, column 1)"},
      {"repeated contained text", File("x", "{\"contains\": \"mini\"},\n{\"contains\": \"mini\"}"),
       "line 3, column 14: contains \"mini\" is already matched by entry 1"},
      {"upper-case match", File("x", R"({"exact": "GPT-4o"})"),
       "line 2, column 11: match \"GPT-4o\" must be lower case"},
      {"context size", File("x", R"({"exact": "a", "contextSize": 1.5})"),
       "line 2, column 31: \"contextSize\" must be"},
      {"context size too large", File("x", R"({"exact": "a", "contextSize": 2147483648})"), "\"contextSize\" must be"},
      {"capability", File("x", R"({"exact": "a", "capabilities": ["chat", "tools"]})"),
       "line 2, column 41: unknown capability (known: audio, chat,"},
      {"provider", File("x", R"({"exact": "a", "provider": "Open AI"})"), "line 2, column 28: \"provider\" must be"},
      {"flag", File("x", R"({"exact": "a", "deprecated": "yes"})"), "\"deprecated\" must be true or false"},
      {"empty match list", File("x", R"({"exact": []})"), "\"exact\" must be a string or a non-empty array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const auto loaded = Knowledge::Load({{"bad.json", c.text}});
    ASSERT_FALSE(loaded.ok());
    // Only a part of the message is compared, so a row may leave out the file name or the end of a
    // long text, such as the list of known capabilities.
    EXPECT_THAT(loaded.error(), HasSubstr(std::string(c.error)));
  }
}

TEST(KnowledgeTest, ReportsEveryFaultOfEveryFile) {
  // The first file is sound JSON with a fault in each of its two entries, and the second breaks
  // off after one brace. All three faults must be in one error text, so neither a bad entry nor a
  // bad file may end the loading early.
  const auto loaded = Knowledge::Load({
      {"a.json", File("a", "{\"exact\": \"x\", \"contextSize\": 0},\n{\"exact\": \"y\", \"multimodal\": 1}")},
      {"b.json", "{"},
  });
  ASSERT_FALSE(loaded.ok());
  // A context size of 0 is refused, so an entry that does not know the size has to leave the
  // member out.
  EXPECT_THAT(loaded.error(), HasSubstr("a.json: line 2, column 31: \"contextSize\""));
  EXPECT_THAT(loaded.error(), HasSubstr("a.json: line 3, column 30: \"multimodal\""));
  EXPECT_THAT(loaded.error(), HasSubstr("b.json: line 1, column 2:"));
}

TEST(KnowledgeTest, LoadsNamedFiles) {
  const auto missing = Knowledge::LoadNamed({"/nonexistent/knowledge.json"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "/nonexistent/knowledge.json: cannot be read: No such file or directory");
  // A file that cannot be read does not hide the faults of the others.
  const auto both = Knowledge::LoadNamed({"/nonexistent/knowledge.json", "/nonexistent/other.json"});
  ASSERT_FALSE(both.ok());
  // The faults are joined by a line break, in the order the files were named, with none after the
  // last.
  EXPECT_EQ(both.error(),
            "/nonexistent/knowledge.json: cannot be read: No such file or directory\n"
            "/nonexistent/other.json: cannot be read: No such file or directory");

  // "builtin" is not a path but a word that stands for two shipped files.
  const auto builtin = Knowledge::LoadNamed({"builtin"});
  ASSERT_TRUE(builtin.ok()) << builtin.error();
  ASSERT_EQ(builtin.value()->files().size(), 2u);
  EXPECT_EQ(builtin.value()->files()[0].path, "builtin:models-dev.json");
  // Curated has to come second: later files win field by field, so in the other order the imported
  // catalogue would override the curated values.
  EXPECT_EQ(builtin.value()->files()[1].path, "builtin:curated.json");
  // The shipped files have no match that never applies (curated entries
  // that override the imported catalogue whole are expected).
  EXPECT_THAT(CheckKnowledge(*builtin.value()), Each(Not(AnyOf(HasSubstr("never matches"), HasSubstr("meets only")))));
}

TEST(KnowledgeTest, ChecksFindEntriesThatNeverApply) {
  // Each entry covers one outcome. Normalizing takes hosts off, so a text with "openrouter/" or
  // "bedrock/" in it is never met. Entry 3 is hidden because b.json matches both of its texts and
  // sets its only field. Entry 4 is overridden on context size alone and still supplies the
  // family, so it must not be reported.
  const auto knowledge = LoadOrDie({
      {"a.json", File("a", R"({"exact": "openrouter/gpt-4o", "contextSize": 1},
        {"prefix": ["bedrock/", "mistral-large-2411"], "contextSize": 1},
        {"exact": ["o3", "o3-pro"], "contextSize": 2},
        {"exact": "o1", "contextSize": 3, "family": "O1"})")},
      {"b.json", File("b", R"({"exact": ["o3", "o3-pro", "o4"], "contextSize": 200000},
        {"exact": "o1", "contextSize": 200000})")},
  });
  ASSERT_NE(knowledge, nullptr);
  // ElementsAre allows no extra elements, so this also proves that entry 4 and the entries of
  // b.json raise no complaint. One entry may give several findings, as entry 2 does.
  EXPECT_THAT(CheckKnowledge(*knowledge),
              ElementsAre(HasSubstr("a.json: line 2, column 1: entry 1: exact \"openrouter/gpt-4o\" never matches"),
                          HasSubstr("a.json: line 3, column 9: entry 2: prefix \"bedrock/\" never matches"),
                          HasSubstr("a.json: line 3, column 9: entry 2: prefix \"mistral-large-2411\" meets only "
                                    "identifiers that go on after it: alone it is read as \"mistral-large\""),
                          "a.json: line 4, column 9: entry 3 is always overridden by b.json: line 2, column 1: "
                          "entry 1"));
}

}  // namespace
}  // namespace knowledge
