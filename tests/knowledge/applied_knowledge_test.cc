// The classifier with knowledge: what an answer holds when entries apply,
// what the client sent still winning, and the shipped knowledge on
// identifiers as they appear in provider APIs, gateways and catalogues.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "classifiers/classifier.h"
#include "handlers/classification_handler.h"
#include "handlers/model_enhancement.h"
#include "handlers/model_explanation.h"
#include "knowledge/knowledge.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

constexpr std::string_view kCurated = R"({"format": 1, "name": "test", "version": "7", "entries": [
  {"prefix": "o3", "provider": "openai", "family": "O3", "type": "O Series", "variant": "O3", "version": "3.0",
   "displayName": "OpenAI o3", "contextSize": 200000,
   "capabilities": ["chat", "function-calling", "reasoning", "vision"], "multimodal": true},
  {"prefix": "deepseek-r1", "provider": "deepseek", "family": "DeepSeek R1", "type": "Reasoning",
   "contextSize": 128000},
  {"exact": "old-model", "deprecated": true, "experimental": true}
]})";

// Loads one file under the name test.json. ASSERT macros cannot be used in a function that returns
// a value, so a failed load is recorded with EXPECT and nullptr is passed on instead of reading a
// value that is not there.
std::shared_ptr<const classifiers::ModelClassifier> WithKnowledge(std::string_view text) {
  auto loaded = knowledge::Knowledge::Load({{"test.json", std::string(text)}});
  EXPECT_TRUE(loaded.ok()) << loaded.error();
  return classifiers::NewModelClassifier(loaded.ok() ? loaded.value() : nullptr);
}

// Sets only the id and the provider hint, so other fields found in an enhanced model come from an
// entry or the rules unless a test sets them itself.
modelservice::Model Sent(std::string_view id, std::string_view provider = "") {
  modelservice::Model model;
  model.set_id(std::string(id));
  model.set_provider(std::string(provider));
  return model;
}

TEST(AppliedKnowledgeTest, EntriesReplaceTheFieldsTheyName) {
  const auto classifier = WithKnowledge(kCurated);
  // The prefix "o3" can only match at the start once the host "openrouter" and the organisation
  // "openai" have been taken off. The date after it does no harm, because a prefix allows more
  // text to follow.
  const modelservice::Model o3 = handlers::EnhanceModel(Sent("openrouter/openai/o3-2025-04-16"), *classifier);
  EXPECT_EQ(o3.provider(), "openai");
  EXPECT_EQ(o3.family(), "O3");
  // The entry has no member for the series. The expected value equals the entry's family, so the
  // series has to follow a family that comes from knowledge.
  EXPECT_EQ(o3.series(), "O3");
  EXPECT_EQ(o3.type(), "O Series");
  EXPECT_EQ(o3.variant(), "O3");
  EXPECT_EQ(o3.version(), "3.0");
  EXPECT_EQ(o3.display_name(), "OpenAI o3");
  EXPECT_EQ(o3.context_size(), 200000);
  EXPECT_THAT(o3.capabilities(), ElementsAre("chat", "function-calling", "reasoning", "vision"));
  EXPECT_TRUE(o3.is_multimodal());

  // Fields the entry does not name are the rules' own.
  const auto rulesOnly = classifiers::NewModelClassifier();
  const modelservice::Model r1 = handlers::EnhanceModel(Sent("deepseek-r1"), *classifier);
  // The same id goes through a classifier without knowledge, and the two answers are compared
  // field by field. Fixed strings would tie this test to the wording of the rules, which it is not
  // about.
  const modelservice::Model r1ByRules = handlers::EnhanceModel(Sent("deepseek-r1"), *rulesOnly);
  EXPECT_EQ(r1.provider(), "deepseek");
  EXPECT_EQ(r1.context_size(), 128000);
  EXPECT_EQ(r1.variant(), r1ByRules.variant());
  EXPECT_EQ(r1.version(), r1ByRules.version());
  EXPECT_EQ(r1.display_name(), r1ByRules.display_name());
  EXPECT_THAT(r1.capabilities(), testing::ElementsAreArray(r1ByRules.capabilities()));

  // This entry carries nothing but flags. The experimental flag arrives as a boolean of the model,
  // while deprecated arrives as the text "true" in the metadata map.
  const modelservice::Model old = handlers::EnhanceModel(Sent("old-model"), *classifier);
  EXPECT_TRUE(old.is_experimental());
  EXPECT_EQ(old.metadata().at("deprecated"), "true");
}

TEST(AppliedKnowledgeTest, WhatTheClientSentStillWins) {
  const auto classifier = WithKnowledge(kCurated);
  // The model contradicts its entry on three points: provider anthropic against openai, context
  // size 4096 against 200000, version 9.9 against 3.0. The last two must survive and the first
  // must not.
  modelservice::Model sent = Sent("o3", "anthropic");
  sent.set_context_size(4096);
  sent.set_version("9.9");
  modelservice::Model old = Sent("old-model");
  (*old.mutable_metadata())["deprecated"] = "no";
  const modelservice::Model o3 = handlers::EnhanceModel(sent, *classifier);
  EXPECT_EQ(o3.context_size(), 4096);
  EXPECT_EQ(o3.version(), "9.9");
  // The provider is the entry's: the hint only steers the rules.
  EXPECT_EQ(o3.provider(), "openai");
  // A metadata key that the client filled is kept even though the entry says deprecated is true,
  // so the flag may only be written where the key is absent.
  EXPECT_EQ(handlers::EnhanceModel(old, *classifier).metadata().at("deprecated"), "no");

  const modelservice::ModelExplanation explained = handlers::ExplainModel(sent, *classifier);
  // Indexing by field name keeps the checks free of the order of the fields. A name the
  // explanation lacks reads as an empty source, which fails the comparison instead of crashing.
  std::map<std::string, std::string> sources;
  for (const auto& field : explained.fields()) sources[field.field()] = field.source();
  EXPECT_EQ(sources["contextSize"], "sent");
  EXPECT_EQ(sources["version"], "sent");
  EXPECT_EQ(sources["provider"], "knowledge");
  // The o3 entry says nothing about isDefault and the client did not send it, so the rules must be
  // named as its source.
  EXPECT_EQ(sources["isDefault"], "rule");
}

TEST(AppliedKnowledgeTest, ExplanationsNameEntryRuleAndFallback) {
  const auto classifier = WithKnowledge(kCurated);
  // Three things are taken off here: the capitals, the host and the tag. What is left, "o3", is
  // what the entry meets, and the removed pieces are listed with the case first.
  const modelservice::ModelExplanation o3 = handlers::ExplainModel(Sent("OpenRouter/o3:free"), *classifier);
  EXPECT_EQ(o3.normalized_id(), "o3");
  EXPECT_EQ(o3.removed(), "case, host openrouter, tag free");
  std::map<std::string, modelservice::FieldExplanation> fields;
  for (const auto& field : o3.fields()) fields[field.field()] = field;
  // The detail is built from the file's own name and version members, the entry's number counted
  // from 1, its line in the text, and the kind and text of the match.
  EXPECT_EQ(fields["provider"].detail(), "test 7, entry 1 (line 2), prefix \"o3\"");
  EXPECT_EQ(fields["contextSize"].value(), "200000");
  EXPECT_EQ(fields["isExperimental"].source(), "rule");

  // No entry begins with or equals "acme-chat", and the rules do not recognise its provider
  // either, so the source is "fallback" and the value is "other".
  const modelservice::ModelExplanation unknown = handlers::ExplainModel(Sent("acme-chat"), *classifier);
  // Without this, a field absent from the second explanation would still show what o3 left behind,
  // and the check could pass on the old value.
  fields.clear();
  for (const auto& field : unknown.fields()) fields[field.field()] = field;
  EXPECT_EQ(fields["provider"].source(), "fallback");
  EXPECT_EQ(fields["provider"].value(), "other");
  EXPECT_EQ(fields["contextSize"].source(), "fallback");
  const modelservice::ModelExplanation gpt = handlers::ExplainModel(Sent("gpt-4o", "OpenAI"), *classifier);
  // Relies on the provider being the first field explained. The hint is quoted with the capitals
  // it was sent with, not lower-cased.
  EXPECT_EQ(gpt.fields(0).detail(), "provider names: the provider sent, \"OpenAI\"");
}

TEST(AppliedKnowledgeTest, TheCatalogueListsKnowledgeLabels) {
  const handlers::ModelClassificationHandler rules(classifiers::NewModelClassifier(), false, nullptr);
  const handlers::ModelClassificationHandler known(WithKnowledge(kCurated), false, nullptr);
  // Copies the possible values of the named property in catalogue order. A name that the catalogue
  // does not hold gives an empty list.
  auto values = [](const handlers::ModelClassificationHandler& handler, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& property : handler.catalogue()) {
      if (property.name() == name) out.assign(property.possible_values().begin(), property.possible_values().end());
    }
    return out;
  };
  std::vector<std::string> providers = values(rules, "provider");
  // Whole lists are compared, so order counts: a label known only from entries goes after those of
  // the rules. The entries also name openai, which must not appear a second time.
  providers.push_back("deepseek");
  EXPECT_EQ(values(known, "provider"), providers);
  EXPECT_THAT(values(known, "family"), Contains("DeepSeek R1"));
  EXPECT_THAT(values(known, "type"), Contains("Reasoning"));
  const std::vector<std::string> capabilities = values(known, "capability");
  EXPECT_THAT(capabilities, Contains("reasoning"));
  // Capabilities are held to sorted order, unlike the providers above, where a new label is
  // expected at the end.
  EXPECT_TRUE(std::is_sorted(capabilities.begin(), capabilities.end()));
}

// The shipped knowledge on real-looking identifiers: a table of
// id, provider hint, provider, family, version, context size.
TEST(AppliedKnowledgeTest, ShippedKnowledgeKnowsTodaysModels) {
  auto loaded = knowledge::Knowledge::LoadNamed({"builtin"});
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const auto classifier = classifiers::NewModelClassifier(loaded.value());
  std::ifstream table(std::string(KNOWLEDGE_TESTDATA) + "/identifiers.tsv");
  ASSERT_TRUE(table) << "identifiers.tsv is missing";
  std::string line;
  int rows = 0;
  while (std::getline(table, line)) {
    // Blank lines and lines starting with "#" may be used to structure the table, and they do not
    // count as rows.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream row(line);
    // An empty cell between two tabs is kept, so a row without a provider hint still has its other
    // cells in place. An empty cell at the very end of a line yields nothing.
    for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
    // Pads short rows with empty cells so that indexes 0 to 5 are valid below, and drops cells
    // beyond the sixth.
    cells.resize(6);
    SCOPED_TRACE(line);
    const modelservice::Model model = handlers::EnhanceModel(Sent(cells[0], cells[1]), *classifier);
    EXPECT_EQ(model.provider(), cells[2]);
    EXPECT_EQ(model.family(), cells[3]);
    EXPECT_EQ(model.version(), cells[4]);
    // The size is compared as text, so a row for a model of unknown size has to say 0. An empty
    // cell would not match.
    EXPECT_EQ(std::to_string(model.context_size()), cells[5]);
    ++rows;
  }
  // A table with no usable rows would otherwise pass without having checked a single identifier.
  EXPECT_GT(rows, 0);
}

}  // namespace
