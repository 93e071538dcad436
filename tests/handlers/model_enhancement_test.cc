/*
 * Checks how a classification becomes the labels of a wire model, from the version parser up to
 * the whole handler. The single-model tests go through Enhanced, which applies the rules to get a
 * ClassifiedModel and writes that over a copy of what the client sent, so they see replaced and
 * untouched fields alike. The list tests call EnhanceModels, which fills records instead of wire
 * models and logs its progress. The last test ties the paths together by comparing EnhanceModel
 * with the models in a full ClassifyModels answer.
 */
#include "handlers/model_enhancement.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handlers/classification_handler.h"
#include "tests/fixtures/model_mix.h"
#include "tests/handlers/log_capture.h"

namespace handlers {
namespace {

using Strings = std::vector<std::string>;

class ModelEnhancementTest : public ::testing::Test {
 protected:
  static modelservice::Model Sent(const std::string& id, const std::string& provider = "") {
    modelservice::Model model;
    model.set_id(id);
    model.set_provider(provider);
    return model;
  }

  // A classification with nothing that the rules below would pick up.
  static classifiers::ModelMetadata Plain() {
    // What is not set here, such as Context and the multimodal and experimental flags, keeps its
    // default; a test sets the field it is about on top of this.
    classifiers::ModelMetadata metadata;
    metadata.Provider = "other";
    metadata.Series = "General";
    metadata.Type = "Standard";
    metadata.Variant = "General";
    metadata.Capabilities.chat = true;
    return metadata;
  }

  // What the client's model becomes with `classification`: the rules, then
  // the wire model written from them.
  modelservice::Model Enhanced(const modelservice::Model& sent, const classifiers::ModelMetadata& classification) {
    const classifiers::LowerCasedName lowerID(sent.id());
    const ClassifiedModel model = ApplyModelMetadata(sent, classification, lowerID, *classifier_, texts_);
    // Starting from a copy of the sent model lets the fields that WriteModelMetadata leaves alone
    // come through, which the test of untouched fields depends on.
    modelservice::Model wire = sent;
    WriteModelMetadata(model, &wire);
    return wire;
  }

  std::shared_ptr<const classifiers::ModelClassifier> classifier_ = classifiers::NewModelClassifier();
  // Handed to ApplyModelMetadata and EnhanceModels. As a member it lives as long as the test, so
  // records made in a test body can go on referring to texts kept here.
  CallTexts texts_;
};

Strings Capabilities(const modelservice::Model& model) {
  return Strings(model.capabilities().begin(), model.capabilities().end());
}

// The expectations fit a reading that drops everything but ASCII digits and dots and converts what
// is left: "2.0-flash-001" leaves "2.0001", "2024-08-06" leaves "20240806", and "1e400" loses its
// e and becomes 1400 instead of overflowing. A remainder that is no number, such as "1.2.3" or
// ".", gives 0.
TEST(VersionNumberTest, ReadsDigitsAndDotsOnly) {
  struct Case {
    const char* version;
    double number;
  } cases[] = {
      {"", 0},
      {"3.5", 3.5},
      {"4o", 4},
      {"2.0-flash-001", 2.0001},
      {"2024-08-06", 20240806},
      {"1.2.3", 0},  // More than one dot.
      {"latest", 0},
      {".", 0},
      {"v.", 0},
      {".5", 0.5},
      {"7.", 7},
      {"٣.٥", 0},  // Non-ASCII digits are dropped.
      {"1e400", 1400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(VersionNumber(c.version), c.number);
  }
  EXPECT_EQ(VersionNumber(std::string(400, '9')), 0);  // Beyond the range of a double.
  // The opposite end of the range: 1e-401 is too small for a double and comes out as 0 as well.
  EXPECT_EQ(VersionNumber("0." + std::string(400, '0') + "1"), 0);
}

TEST_F(ModelEnhancementTest, LabelsComeFromTheClassificationWhateverTheClientSent) {
  modelservice::Model sent = Sent("gpt-4o", "OpenAI");
  sent.set_family("mine");
  sent.set_series("mine too");
  sent.set_type("x");
  sent.set_variant("y");
  sent.add_capabilities("audio");
  sent.add_capabilities("streaming");
  classifiers::ModelMetadata classification = Plain();
  classification.Provider = "openai";
  classification.Series = "GPT";
  classification.Type = "GPT 4";
  classification.Variant = "GPT-4o";
  classification.Capabilities = {.chat = true, .functionCalling = true, .imageGeneration = true, .vision = true};
  const modelservice::Model model = Enhanced(sent, classification);
  EXPECT_EQ(model.provider(), "openai");
  // Family and series both take the classification's Series, so the two different texts the client
  // sent end up as one.
  EXPECT_EQ(model.family(), "GPT");
  EXPECT_EQ(model.series(), "GPT");
  EXPECT_EQ(model.type(), "GPT 4");
  EXPECT_EQ(model.variant(), "GPT-4o");
  // Replaced, not merged, and sorted without regard to case.
  EXPECT_EQ(Capabilities(model), (Strings{"chat", "function-calling", "Image Generation", "vision"}));
}

// The version text and the number used for ordering follow the same choice: "v9" from the client
// gives "v9" and 9, nothing sent for gpt-4o-mini gives "4.0" and 4, and an identifier without a
// standardized version stays empty and counts as 0.
TEST_F(ModelEnhancementTest, VersionKeepsTheClientsValueElseTheStandardizedOne) {
  struct Case {
    const char* id;
    const char* sent;
    const char* expected;
    double versionNum;  // what the ordering reads
  } cases[] = {
      {"gpt-4o-mini", "v9", "v9", 9},
      {"gpt-4o-mini", "", "4.0", 4},
      {"claude-3-opus", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " sent '" + c.sent + "'");
    modelservice::Model sent = Sent(c.id);
    sent.set_version(c.sent);
    EXPECT_EQ(Enhanced(sent, Plain()).version(), c.expected);
    const classifiers::LowerCasedName lowerID(sent.id());
    // Enhanced returns just the wire model, so the record is made once more here to reach its
    // VersionNum.
    EXPECT_EQ(ApplyModelMetadata(sent, Plain(), lowerID, *classifier_, texts_).VersionNum, c.versionNum);
  }
}

TEST_F(ModelEnhancementTest, DisplayNameIsTheIdentifierWithBlanksForHyphens) {
  modelservice::Model sent = Sent("claude-3-opus");
  // Set to show that it is overwritten: the display name is derived from the identifier alone.
  sent.set_display_name("My Opus");
  EXPECT_EQ(Enhanced(sent, Plain()).display_name(), "claude 3 opus");
  EXPECT_EQ(Enhanced(Sent(""), Plain()).display_name(), "");
}

// The rules live in the engine (the classification's flags,
// AnswerContextSize); enhancement must apply them, overwriting what the
// client sent.
TEST_F(ModelEnhancementTest, FlagsAndContextSizeFollowTheEnginesRules) {
  modelservice::Model sent = Sent("my-model");
  sent.set_is_multimodal(false);
  sent.set_is_experimental(false);
  classifiers::ModelMetadata flagged = Plain();
  flagged.IsMultimodal = true;
  flagged.IsExperimental = true;
  modelservice::Model model = Enhanced(sent, flagged);
  EXPECT_TRUE(model.is_multimodal());
  EXPECT_TRUE(model.is_experimental());

  // The reverse direction: true flags from the client must be cleared, so the flags are replaced
  // and not combined with the client's.
  sent = Sent("my-model");
  sent.set_is_multimodal(true);
  sent.set_is_experimental(true);
  model = Enhanced(sent, Plain());
  EXPECT_FALSE(model.is_multimodal());
  EXPECT_FALSE(model.is_experimental());

  classifiers::ModelMetadata gemini = Plain();
  gemini.Provider = "gemini";
  // The three sizes below show the precedence. A size sent by the client (8192) wins, then the one
  // that goes with the identifier (1000000 for gemini-1.5-pro), and last the classification's
  // Context (777 for gemini-ultra).
  gemini.Context = 777;
  EXPECT_EQ(Enhanced(Sent("gemini-1.5-pro"), gemini).context_size(), 1000000);
  EXPECT_EQ(Enhanced(Sent("gemini-ultra"), gemini).context_size(), 777);
  modelservice::Model sized = Sent("gemini-1.5-pro");
  sized.set_context_size(8192);
  EXPECT_EQ(Enhanced(sized, gemini).context_size(), 8192);
}

// The rows pull in opposite directions, so neither copying the client's flag nor a constant answer
// would pass both.
TEST_F(ModelEnhancementTest, IsDefaultComesFromTheClassifierNotTheClient) {
  struct Case {
    const char* id;
    bool sent;
    bool expected;
  } cases[] = {
      {"claude-3-opus-latest", false, true},
      {"gpt-4-0613", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    modelservice::Model sent = Sent(c.id);
    sent.set_is_default(c.sent);
    EXPECT_EQ(Enhanced(sent, Plain()).is_default(), c.expected);
  }
}

TEST_F(ModelEnhancementTest, UntouchedFieldsKeepTheClientsValuesAndUnknownFieldsGo) {
  modelservice::Model sent = Sent("gpt-4o", "OpenAI");
  sent.set_name("n");
  sent.set_max_tokens(7);
  sent.set_description("d");
  sent.set_cost_per_token(0.5);
  (*sent.mutable_metadata())["k"] = "v";
  // Puts a value under number 18 among the unknown fields, as parsing a message with an undefined
  // field would. It must be gone after enhancement, while the known fields above survive.
  sent.GetReflection()->MutableUnknownFields(&sent)->AddVarint(18, 1);
  const modelservice::Model model = Enhanced(sent, classifier_->ClassifyModel(sent.id(), sent.provider()));
  EXPECT_EQ(model.id(), "gpt-4o");
  EXPECT_EQ(model.name(), "n");
  EXPECT_EQ(model.max_tokens(), 7);
  EXPECT_EQ(model.description(), "d");
  EXPECT_EQ(model.cost_per_token(), 0.5);
  ASSERT_EQ(model.metadata().size(), 1u);
  EXPECT_EQ(model.metadata().at("k"), "v");
  EXPECT_EQ(model.provider(), "openai");
  EXPECT_TRUE(model.GetReflection()->GetUnknownFields(model).empty());
}

// A progress line belongs to each position, counted from 0, that is a multiple of ten, except 0
// itself. Ten models end at position 9 and give none, 11 reach position 10 and give one, and 25
// give two, for 10 and 20.
TEST_F(ModelEnhancementTest, LogsStartProgressAfterEveryTenthPositionAndEnd) {
  struct Case {
    int count;
    Strings lines;
  } cases[] = {
      {0, {"[DEBUG] Starting model enhancement for 0 models...", "[DEBUG] Finished model enhancement for 0 models."}},
      {10,
       {"[DEBUG] Starting model enhancement for 10 models...", "[DEBUG] Finished model enhancement for 10 models."}},
      {11,
       {"[DEBUG] Starting model enhancement for 11 models...", "[DEBUG] Enhanced 10/11 models...",
        "[DEBUG] Finished model enhancement for 11 models."}},
      {25,
       {"[DEBUG] Starting model enhancement for 25 models...", "[DEBUG] Enhanced 10/25 models...",
        "[DEBUG] Enhanced 20/25 models...", "[DEBUG] Finished model enhancement for 25 models."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    google::protobuf::RepeatedPtrField<modelservice::Model> list;
    for (int i = 0; i < c.count; ++i) *list.Add() = Sent("gpt-4o-" + std::to_string(i), "OpenAI");
    WireModels source(list);
    LogCapture capture;
    std::vector<ClassifiedModel> models;
    {
      // The inner scope ends the log's lifetime before the messages are read, so whatever it hands
      // to the sink up to then is included in the comparison.
      logging::CallLog log(&capture);
      // A null position list stands for every model of the source, as the size check below
      // confirms.
      EnhanceModels(source, nullptr, *classifier_, {}, texts_, log, models);
    }
    EXPECT_EQ(capture.messages(), c.lines);
    ASSERT_EQ(models.size(), static_cast<size_t>(c.count));
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(models[i].Index, static_cast<uint32_t>(i));
      EXPECT_EQ(models[i].Provider, "openai");
      EXPECT_EQ(models[i].OriginalProvider, "OpenAI");
    }
  }
}

TEST_F(ModelEnhancementTest, ClassifiesWithTheProviderTheClientSentAndOnlyTheGivenPositions) {
  // "my-model" says nothing by itself; the hint decides the provider.
  google::protobuf::RepeatedPtrField<modelservice::Model> list;
  *list.Add() = Sent("gpt-4o", "openai");
  *list.Add() = Sent("my-model", "Anthropic");
  WireModels source(list);
  logging::CallLog log(nullptr);
  std::vector<ClassifiedModel> models;
  // The record made from this position must carry Index 1, its place in the source, and not 0, its
  // place in the output.
  const std::vector<uint32_t> second = {1};
  EnhanceModels(source, &second, *classifier_, {}, texts_, log, models);
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].Index, 1u);
  EXPECT_EQ(models[0].Provider, "anthropic");
  EXPECT_EQ(models[0].OriginalProvider, "Anthropic");
  // Empty although the identifier is "my-model", so a reader of these records cannot count on
  // LowerName being filled.
  EXPECT_EQ(models[0].LowerName, "");
}

// Every model of a ClassifyModels answer, found anywhere in its tree.
void CollectModels(const modelservice::HierarchicalModelGroup& group, Strings& out) {
  // Models are taken at every level and not just from the leaves. Canonical turns each one into a
  // string, which can be sorted and compared.
  for (const modelservice::Model& model : group.models()) out.push_back(fixtures::Canonical(model));
  for (const modelservice::HierarchicalModelGroup& child : group.children()) CollectModels(child, out);
}

TEST_F(ModelEnhancementTest, EnhanceModelGivesEachModelAsTheAnswerHoldsIt) {
  modelservice::LoadedModelList request = fixtures::RealisticModels(300);
  // MergeFrom appends to repeated fields, so the realistic and the awkward models go through the
  // handler in one request.
  request.MergeFrom(fixtures::AwkwardModels());
  const ModelClassificationHandler handler(classifier_, false, nullptr);
  modelservice::ClassifiedModelResponse answer;
  handler.ClassifyModels(request, &answer);

  // The tree reorders the models; as multisets the two must agree.
  Strings inTree;
  for (const modelservice::HierarchicalModelGroup& root : answer.hierarchical_groups()) CollectModels(root, inTree);
  Strings alone;
  for (const modelservice::Model& sent : request.models()) {
    alone.push_back(fixtures::Canonical(EnhanceModel(sent, *classifier_)));
  }
  std::sort(inTree.begin(), inTree.end());
  std::sort(alone.begin(), alone.end());
  ASSERT_EQ(alone.size(), static_cast<size_t>(request.models_size()));
  // Comparing to a bool keeps a failure from printing both lists in full.
  EXPECT_TRUE(alone == inTree);
}

}  // namespace
}  // namespace handlers
