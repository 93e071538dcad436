#include "handlers/model_enhancement.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/handlers/log_capture.h"

namespace handlers {
namespace {

using Strings = std::vector<std::string>;

class ModelEnhancementTest : public ::testing::Test {
 protected:
  static models::Model Sent(std::string id, std::string provider = "") {
    models::Model model;
    model.ID = std::move(id);
    model.Provider = provider;
    model.OriginalProvider = std::move(provider);
    return model;
  }

  // A classification with nothing that the rules below would pick up.
  static classifiers::ModelMetadata Plain() {
    classifiers::ModelMetadata metadata;
    metadata.Provider = "other";
    metadata.Series = "General";
    metadata.Type = "Standard";
    metadata.Variant = "General";
    metadata.Capabilities = {"chat"};
    return metadata;
  }

  std::shared_ptr<const classifiers::ModelClassifier> classifier_ = classifiers::NewModelClassifier();
};

TEST_F(ModelEnhancementTest, LabelsComeFromTheClassificationWhateverTheClientSent) {
  models::Model model = Sent("gpt-4o", "OpenAI");
  model.Family = "mine";
  model.Series = "mine too";
  model.Type = "x";
  model.Variant = "y";
  model.Capabilities = {"audio", "streaming"};
  classifiers::ModelMetadata classification = Plain();
  classification.Provider = "openai";
  classification.Series = "GPT";
  classification.Type = "GPT 4";
  classification.Variant = "GPT-4o";
  classification.Capabilities = {"vision", "Image Generation", "chat", "function-calling"};
  ApplyModelMetadata(model, classification, *classifier_);
  EXPECT_EQ(model.Provider, "openai");
  EXPECT_EQ(model.OriginalProvider, "OpenAI");
  EXPECT_EQ(model.Family, "GPT");
  EXPECT_EQ(model.Series, "GPT");
  EXPECT_EQ(model.Type, "GPT 4");
  EXPECT_EQ(model.Variant, "GPT-4o");
  // Replaced, not merged, and sorted without regard to case.
  EXPECT_EQ(model.Capabilities, (Strings{"chat", "function-calling", "Image Generation", "vision"}));
}

TEST_F(ModelEnhancementTest, VersionKeepsTheClientsValueElseTheStandardizedOne) {
  struct Case {
    const char* id;
    const char* sent;
    const char* expected;
  } cases[] = {
      {"gpt-4o-mini", "v9", "v9"},
      {"gpt-4o-mini", "", "4.0"},
      {"claude-3-opus", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " sent '" + c.sent + "'");
    models::Model model = Sent(c.id);
    model.Version = c.sent;
    ApplyModelMetadata(model, Plain(), *classifier_);
    EXPECT_EQ(model.Version, c.expected);
  }
}

TEST_F(ModelEnhancementTest, DisplayNameIsTheIdentifierWithBlanksForHyphens) {
  models::Model model = Sent("claude-3-opus");
  model.DisplayName = "My Opus";
  ApplyModelMetadata(model, Plain(), *classifier_);
  EXPECT_EQ(model.DisplayName, "claude 3 opus");

  classifiers::ModelMetadata named = Plain();
  named.DisplayName = "Given";
  ApplyModelMetadata(model, named, *classifier_);
  EXPECT_EQ(model.DisplayName, "Given");
}

TEST_F(ModelEnhancementTest, FlagsFollowClassificationCapabilitiesAndIdentifier) {
  struct Case {
    const char* id;
    Strings capabilities;
    bool classifiedMultimodal;
    bool classifiedExperimental;
    bool sentExperimental;
    bool multimodal;
    bool experimental;
  } cases[] = {
      {"gpt-4-32k", {"chat"}, false, false, false, true, false},
      {"claude-2", {"chat"}, false, false, false, false, false},
      {"claude-2", {"chat"}, true, false, false, true, false},
      {"claude-2", {"chat", "vision"}, false, false, false, true, false},
      {"claude-2", {"multimodal"}, false, false, false, true, false},
      {"claude-2", {"Vision"}, false, false, false, false, false},  // Case-sensitive.
      {"Claude-3-Haiku", {"chat"}, false, false, false, true, false},
      {"my-VISION-model", {"chat"}, false, false, false, true, false},
      {"Gemini-Nano", {"chat"}, false, false, false, true, false},
      {"my-model-PREVIEW", {"chat"}, false, false, false, false, true},
      {"my-experimental-model", {"chat"}, false, false, false, false, true},
      {"my-model", {"chat"}, false, true, false, false, true},
      {"my-model", {"chat"}, false, false, true, false, false},  // Client's true overwritten.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    models::Model model = Sent(c.id);
    model.IsExperimental = c.sentExperimental;
    classifiers::ModelMetadata classification = Plain();
    classification.Capabilities = c.capabilities;
    classification.IsMultimodal = c.classifiedMultimodal;
    classification.IsExperimental = c.classifiedExperimental;
    ApplyModelMetadata(model, classification, *classifier_);
    EXPECT_EQ(model.IsMultimodal, c.multimodal);
    EXPECT_EQ(model.IsExperimental, c.experimental);
  }
}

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
    models::Model model = Sent(c.id);
    model.IsDefault = c.sent;
    ApplyModelMetadata(model, Plain(), *classifier_);
    EXPECT_EQ(model.IsDefault, c.expected);
  }
}

TEST_F(ModelEnhancementTest, OnlyGeminiModelsWithoutASizeGetOne) {
  struct Case {
    const char* id;
    const char* classifiedProvider;
    int32_t sent;
    int64_t classifiedContext;
    int32_t expected;
  } cases[] = {
      {"gemini-1.5-pro", "gemini", 0, 777, 1000000},    // The table wins.
      {"gemini-1.0-pro-vision", "gemini", 0, 0, 32768},
      {"gemini-1.5-pro", "gemini", 8192, 777, 8192},    // The client's size stays.
      {"gemini-1.5-pro", "gemini", -3, 777, -3},
      {"GEMINI-1.5-PRO", "gemini", 0, 777, 777},        // Table lookup is case-sensitive.
      {"GEMINI-1.5-PRO", "gemini", 0, 0, 0},
      {"gemini-ultra", "other", 0, 555, 555},           // Gemini by identifier alone.
      {"palm-2", "GEMINI", 0, 555, 555},                // Gemini by provider alone.
      {"", "gemini", 0, 777, 0},                        // No identifier, no size.
      {"gpt-4o", "openai", 0, 128000, 0},               // Not Gemini: client's value.
      {"gpt-4o", "openai", 4096, 128000, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " sent " + std::to_string(c.sent));
    models::Model model = Sent(c.id);
    model.ContextSize = c.sent;
    classifiers::ModelMetadata classification = Plain();
    classification.Provider = c.classifiedProvider;
    classification.Context = c.classifiedContext;
    ApplyModelMetadata(model, classification, *classifier_);
    EXPECT_EQ(model.ContextSize, c.expected);
  }
}

TEST_F(ModelEnhancementTest, UntouchedFieldsKeepTheClientsValues) {
  models::Model model = Sent("gpt-4o", "OpenAI");
  model.Name = "n";
  model.MaxTokens = 7;
  model.Description = "d";
  model.CostPerToken = 0.5;
  model.Metadata = {{"k", "v"}};
  ApplyModelMetadata(model, classifier_->ClassifyModel(model.ID, model.Provider), *classifier_);
  EXPECT_EQ(model.ID, "gpt-4o");
  EXPECT_EQ(model.Name, "n");
  EXPECT_EQ(model.MaxTokens, 7);
  EXPECT_EQ(model.OriginalProvider, "OpenAI");
  EXPECT_EQ(model.Description, "d");
  EXPECT_EQ(model.CostPerToken, 0.5);
  EXPECT_EQ(model.Metadata, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(model.Provider, "openai");
}

TEST_F(ModelEnhancementTest, LogsStartProgressAfterEveryTenthPositionAndEnd) {
  struct Case {
    int count;
    Strings lines;
  } cases[] = {
      {0, {"[DEBUG] Starting model enhancement for 0 models...", "[DEBUG] Finished model enhancement for 0 models."}},
      {10, {"[DEBUG] Starting model enhancement for 10 models...", "[DEBUG] Finished model enhancement for 10 models."}},
      {11,
       {"[DEBUG] Starting model enhancement for 11 models...", "[DEBUG] Enhanced 10/11 models...",
        "[DEBUG] Finished model enhancement for 11 models."}},
      {25,
       {"[DEBUG] Starting model enhancement for 25 models...", "[DEBUG] Enhanced 10/25 models...",
        "[DEBUG] Enhanced 20/25 models...", "[DEBUG] Finished model enhancement for 25 models."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    models::ModelList list;
    for (int i = 0; i < c.count; ++i) {
      list.push_back(std::make_shared<models::Model>(Sent("gpt-4o-" + std::to_string(i), "OpenAI")));
    }
    const models::ModelList before = list;
    LogCapture log;
    EnhanceModels(list, *classifier_);
    EXPECT_EQ(log.messages(), c.lines);
    EXPECT_EQ(list, before);  // Same records, same order, enhanced in place.
    for (const models::ModelRef& model : list) EXPECT_EQ(model->Provider, "openai");
  }
}

TEST_F(ModelEnhancementTest, ClassifiesWithTheProviderTheClientSent) {
  // "my-model" says nothing by itself; the hint decides the provider.
  models::ModelList list = {std::make_shared<models::Model>(Sent("my-model", "Anthropic"))};
  LogCapture log;
  EnhanceModels(list, *classifier_);
  EXPECT_EQ(list[0]->Provider, "anthropic");
  EXPECT_EQ(list[0]->OriginalProvider, "Anthropic");
}

}  // namespace
}  // namespace handlers
