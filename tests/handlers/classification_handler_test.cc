#include "handlers/classification_handler.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "models/conversions.h"
#include "tests/handlers/log_capture.h"

namespace handlers {
namespace {

using google::protobuf::TextFormat;
using google::protobuf::util::MessageDifferencer;
using Strings = std::vector<std::string>;

constexpr char kMixedRequest[] = R"pb(
  models { id: "claude-3-5-sonnet-20241022" name: "Claude 3.5 Sonnet" provider: "Anthropic" context_size: 200000 }
  models { id: "gpt-4o-mini" name: "GPT-4o mini" provider: "openai" }
  models { id: "gemini-1.5-pro" name: "Gemini 1.5 Pro" provider: "gemini" }
  models { id: "o1-preview" name: "o1-preview" provider: "OpenAI" }
  models { id: "gpt-4o" name: "gpt-4o" provider: "openai" capabilities: "audio" version: "2024-08-06" }
  models { id: "meta-llama/Llama-3.2-11B-Vision-Instruct" name: "Llama 3.2 11B Vision" provider: "" }
  models { id: "gemini-2.0-flash-lite" name: "Gemini 2.0 Flash Lite" provider: "google" }
)pb";

template <typename Message>
Message Parse(const std::string& text) {
  Message message;
  EXPECT_TRUE(TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

modelservice::ClassifiedModelResponse CatalogueOnly() {
  modelservice::ClassifiedModelResponse response;
  for (const models::ClassificationProperty& property : models::AvailableClassificationProperties()) {
    models::PropertyToProto(property, response.add_available_properties());
  }
  return response;
}

std::string ReadTestData(const std::string& name) {
  std::ifstream in(std::string(TESTDATA_DIR) + "/" + name);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_FALSE(content.str().empty()) << name;
  return content.str();
}

// "property=value: id id" per flat group, in answer order.
Strings RenderFlat(const modelservice::ClassifiedModelResponse& response) {
  Strings lines;
  for (const modelservice::ClassifiedModelGroup& group : response.classified_groups()) {
    std::string line = group.property_name() + "=" + group.property_value() + ":";
    for (const modelservice::Model& model : group.models()) line += " " + model.id();
    lines.push_back(line);
  }
  return lines;
}

class ClassificationHandlerTest : public ::testing::Test {
 protected:
  modelservice::ClassifiedModelResponse Classify(const modelservice::LoadedModelList& request, bool logging = false) {
    ModelClassificationHandler handler(classifier_, logging);
    CallContext context;
    modelservice::ClassifiedModelResponse response;
    handler.ClassifyModels(context, request, &response);
    return response;
  }

  modelservice::ClassifiedModelResponse WithCriteria(CallContext& context, const std::string& criteria) {
    modelservice::ClassifiedModelResponse response;
    handler_.ClassifyModelsWithCriteria(context, Parse<modelservice::ClassificationCriteria>(criteria), &response);
    return response;
  }

  // A context carrying its own records made from wire models.
  static CallContext ContextWith(const std::string& wireModels, models::ModelList* records = nullptr) {
    models::LoadedModelList list;
    list.Models = models::ModelsFromProto(Parse<modelservice::LoadedModelList>(wireModels).models());
    if (records != nullptr) *records = list.Models;
    CallContext context;
    context.SetValue(kModelsKey, std::move(list));
    return context;
  }

  std::shared_ptr<const classifiers::ModelClassifier> classifier_ = classifiers::NewModelClassifier();
  ModelClassificationHandler handler_{classifier_, false};
  LogCapture log_;
};

TEST_F(ClassificationHandlerTest, ClassifyModelsWithNoModelsAnswersTheCatalogueOnly) {
  const modelservice::ClassifiedModelResponse response = Classify(modelservice::LoadedModelList());
  EXPECT_TRUE(MessageDifferencer::Equals(response, CatalogueOnly())) << response.DebugString();
  EXPECT_EQ(response.available_properties_size(), 5);
  EXPECT_EQ(log_.messages(), (Strings{
                                 "Received request to classify 0 models",
                                 "[DEBUG] Converted 0 proto models to internal models",
                                 "[DEBUG] Starting model enhancement for 0 models...",
                                 "[DEBUG] Finished model enhancement for 0 models.",
                                 "[DEBUG] Building model hierarchy from 0 enhanced models...",
                                 "[DEBUG] buildModelHierarchy: Received 0 models to build hierarchy.",
                                 "[DEBUG] buildModelHierarchy: Finished sorting 0 models.",
                                 "[DEBUG] buildModelHierarchy: No models to build hierarchy for.",
                             }));
}

TEST_F(ClassificationHandlerTest, ClassifyModelsAnswersTheSortedTree) {
  modelservice::ClassifiedModelResponse expected =
      Parse<modelservice::ClassifiedModelResponse>(ReadTestData("classify_models_tree.textproto"));
  expected.mutable_available_properties()->CopyFrom(CatalogueOnly().available_properties());

  const modelservice::ClassifiedModelResponse response =
      Classify(Parse<modelservice::LoadedModelList>(kMixedRequest));
  std::string diff;
  MessageDifferencer differencer;
  differencer.ReportDifferencesToString(&diff);
  EXPECT_TRUE(differencer.Compare(expected, response)) << diff;

  // The log lines of the call, in order, without the per-group lines.
  Strings lines;
  for (const std::string& line : log_.messages()) {
    if (line.find("Creating new") == std::string::npos) lines.push_back(line);
  }
  EXPECT_EQ(lines, (Strings{
                       "Received request to classify 7 models",
                       "[DEBUG] Converted 7 proto models to internal models",
                       "[DEBUG] Starting model enhancement for 7 models...",
                       "[DEBUG] Finished model enhancement for 7 models.",
                       "[DEBUG] Building model hierarchy from 7 enhanced models...",
                       "[DEBUG] buildModelHierarchy: Received 7 models to build hierarchy.",
                       "[DEBUG] buildModelHierarchy: Finished sorting 7 models.",
                       "[DEBUG] buildModelHierarchy: Finished building hierarchy, returning 7 root groups.",
                   }));
}

TEST_F(ClassificationHandlerTest, DefaultProviderAndModelChangeNothing) {
  modelservice::LoadedModelList request = Parse<modelservice::LoadedModelList>(kMixedRequest);
  const modelservice::ClassifiedModelResponse plain = Classify(request);
  request.set_default_provider("anthropic");
  request.set_default_model("gpt-4o");
  EXPECT_TRUE(MessageDifferencer::Equals(Classify(request), plain));
}

TEST_F(ClassificationHandlerTest, RequestDumpOnlyWithLogging) {
  const auto request = Parse<modelservice::LoadedModelList>(R"pb(models { id: "gpt-4o" cost_per_token: 0.00001 })pb");
  const modelservice::ClassifiedModelResponse withoutDump = Classify(request, false);
  ASSERT_GE(log_.messages().size(), 2u);
  EXPECT_EQ(log_.messages()[1], "[DEBUG] Converted 1 proto models to internal models");

  log_.clear();
  const modelservice::ClassifiedModelResponse withDump = Classify(request, true);
  ASSERT_GE(log_.messages().size(), 3u);
  EXPECT_EQ(log_.messages()[0], "Received request to classify 1 models");
  EXPECT_EQ(log_.messages()[1],
            "REQUEST [ClassifyModels]:\n{\n  \"models\": [\n    {\n      \"id\": \"gpt-4o\",\n"
            "      \"cost_per_token\": 0.00001\n    }\n  ]\n}");
  EXPECT_EQ(log_.messages()[2], "[DEBUG] Converted 1 proto models to internal models");
  EXPECT_TRUE(MessageDifferencer::Equals(withDump, withoutDump));
}

TEST_F(ClassificationHandlerTest, UnserializableRequestIsLoggedAndTheCallGoesOn) {
  modelservice::LoadedModelList request = Parse<modelservice::LoadedModelList>(kMixedRequest);
  request.mutable_models(0)->set_cost_per_token(std::numeric_limits<double>::quiet_NaN());
  const modelservice::ClassifiedModelResponse withoutDump = Classify(request, false);
  log_.clear();
  const modelservice::ClassifiedModelResponse withDump = Classify(request, true);
  ASSERT_GE(log_.messages().size(), 2u);
  EXPECT_EQ(log_.messages()[1], "Error serializing request for logging: json: unsupported value: NaN");
  // NaN never equals itself, so compare the encodings.
  EXPECT_EQ(withDump.SerializeAsString(), withoutDump.SerializeAsString());
  EXPECT_EQ(withDump.hierarchical_groups_size(), 7);
}

TEST_F(ClassificationHandlerTest, CriteriaWithoutUsableModelsAnswersTheError) {
  struct Case {
    const char* id;
    CallContext context;
    const char* error;
  } cases[] = {
      {"no value", CallContext(), "No models found in request context"},
      {"null shared list", CallContext(), "No models found in request context"},
      {"wire list instead of the internal record", CallContext(), "Invalid model format in request context"},
      {"some other value", CallContext(), "Invalid model format in request context"},
  };
  cases[1].context.SetValue(kModelsKey, std::shared_ptr<models::LoadedModelList>());
  cases[2].context.SetValue(kModelsKey, Parse<modelservice::LoadedModelList>(kMixedRequest));
  cases[3].context.SetValue(kModelsKey, std::string("gpt-4o"));
  for (Case& c : cases) {
    SCOPED_TRACE(c.id);
    log_.clear();
    const modelservice::ClassifiedModelResponse response = WithCriteria(c.context, "hierarchical: true");
    modelservice::ClassifiedModelResponse expected = CatalogueOnly();
    expected.set_error_message(c.error);
    EXPECT_TRUE(MessageDifferencer::Equals(response, expected)) << response.DebugString();
    EXPECT_EQ(log_.messages(), Strings{std::string("Error: ") + c.error});
  }
}

TEST_F(ClassificationHandlerTest, GrpcEntryPointsUseAnEmptyContext) {
  grpc::ServerContext server;
  const modelservice::ClassificationCriteria criteria;
  modelservice::ClassifiedModelResponse response;
  EXPECT_TRUE(handler_.ClassifyModelsWithCriteria(&server, &criteria, &response).ok());
  EXPECT_EQ(response.error_message(), "No models found in request context");
  EXPECT_EQ(response.available_properties_size(), 5);

  modelservice::ClassifiedModelResponse classified;
  const auto request = Parse<modelservice::LoadedModelList>(kMixedRequest);
  EXPECT_TRUE(handler_.ClassifyModels(&server, &request, &classified).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(classified, Classify(request)));
}

constexpr char kContextModels[] = R"pb(
  models { id: "gpt-4o" name: "gpt-4o" provider: "openai" context_size: 128000 }
  models { id: "claude-3-opus" name: "claude-3-opus" provider: "anthropic" context_size: 200000 }
  models { id: "gemini-1.5-pro" name: "gemini-1.5-pro" provider: "gemini" }
  models { id: "gpt-4o-preview-x" name: "gpt-4o-preview-x" provider: "openai" context_size: 8000 }
  models { id: "o1" name: "o1" provider: "openai" context_size: 7999 }
  models { id: "exp" name: "exp" provider: "openai" context_size: 9000 is_experimental: true }
  models { id: "old" name: "old" provider: "openai" context_size: 9000 metadata { key: "deprecated" value: "true" } }
)pb";

TEST_F(ClassificationHandlerTest, CriteriaFlatAnswerFollowsThePropertyList) {
  struct Case {
    const char* id;
    const char* criteria;
    Strings groups;
  } cases[] = {
      {"default properties; gemini's size comes after the filter",
       "min_context_size: 8000",
       {"provider=openai: gpt-4o gpt-4o-preview-x", "provider=anthropic: claude-3-opus",
        "family=GPT: gpt-4o gpt-4o-preview-x", "family=Claude 3: claude-3-opus",
        "type=GPT 4: gpt-4o gpt-4o-preview-x", "type=Opus: claude-3-opus",
        "capability=chat: gpt-4o claude-3-opus gpt-4o-preview-x",
        "capability=function-calling: gpt-4o claude-3-opus gpt-4o-preview-x",
        "capability=vision: gpt-4o claude-3-opus gpt-4o-preview-x"}},
      {"duplicates repeat; unknown names add nothing",
       R"pb(properties: "type" properties: "Type" properties: "type" include_experimental: true
            include_deprecated: true)pb",
       {"type=GPT 4: gpt-4o gpt-4o-preview-x", "type=Opus: claude-3-opus", "type=Pro: gemini-1.5-pro",
        "type=O Series: o1", "type=Standard: exp old", "type=GPT 4: gpt-4o gpt-4o-preview-x",
        "type=Opus: claude-3-opus", "type=Pro: gemini-1.5-pro", "type=O Series: o1", "type=Standard: exp old"}},
      {"context windows after enhancement",
       R"pb(properties: "context_window" properties: "multimodal")pb",
       {"context_window=Large (100K-200K): gpt-4o claude-3-opus",
        "context_window=Very Large (> 200K): gemini-1.5-pro",
        "context_window=Small (< 10K): gpt-4o-preview-x o1", "multimodal=Yes: gpt-4o claude-3-opus gemini-1.5-pro "
        "gpt-4o-preview-x o1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CallContext context = ContextWith(kContextModels);
    log_.clear();
    const modelservice::ClassifiedModelResponse response = WithCriteria(context, c.criteria);
    EXPECT_EQ(RenderFlat(response), c.groups);
    EXPECT_EQ(response.hierarchical_groups_size(), 0);
    EXPECT_EQ(response.error_message(), "");
    EXPECT_EQ(response.available_properties_size(), 5);
    for (const std::string& line : log_.messages()) {
      EXPECT_EQ(line.find("hierarchical"), std::string::npos) << line;  // The flat branch logs nothing.
    }
  }
}

TEST_F(ClassificationHandlerTest, CriteriaFiltersBeforeEnhancingTheContextsRecordsInPlace) {
  models::ModelList records;
  CallContext context = ContextWith(kContextModels, &records);
  const modelservice::ClassifiedModelResponse response =
      WithCriteria(context, R"pb(properties: "provider" hierarchical: true min_context_size: 8000)pb");

  // Marked experimental only by enhancement, so it passed the filter.
  EXPECT_TRUE(records[3]->IsExperimental);
  // The context's own records were enhanced; those filtered out were not.
  EXPECT_EQ(records[0]->DisplayName, "gpt 4o");
  EXPECT_EQ(records[4]->DisplayName, "");
  EXPECT_EQ(response.classified_groups_size(), 0);
  EXPECT_EQ(response.hierarchical_groups_size(), 2);

  // The answer carries copies of the enhanced records, in sorted order.
  modelservice::Model first;
  models::ModelToProto(*records[0], &first);
  const modelservice::HierarchicalModelGroup& openai = response.hierarchical_groups(0);
  EXPECT_EQ(openai.group_value(), "openai");
  ASSERT_EQ(openai.children_size(), 1);
  ASSERT_EQ(openai.children(0).children_size(), 1);
  ASSERT_EQ(openai.children(0).children(0).models_size(), 2);
  EXPECT_TRUE(MessageDifferencer::Equals(openai.children(0).children(0).models(0), first));
  EXPECT_TRUE(openai.children(0).children(0).models(1).is_experimental());

  const Strings& lines = log_.messages();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "[DEBUG] Starting model enhancement for 3 models...");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Using hierarchical classification by provider > type > version"),
            lines.end());
  EXPECT_EQ(lines.back(), "Returning hierarchical classification with 2 root groups and 3 models");
}

TEST_F(ClassificationHandlerTest, CriteriaAcceptsASharedListAndAnEmptyOne) {
  auto shared = std::make_shared<models::LoadedModelList>();
  CallContext context;
  context.SetValue(kModelsKey, shared);
  modelservice::ClassifiedModelResponse response = WithCriteria(context, "hierarchical: true");
  EXPECT_EQ(response.error_message(), "");
  EXPECT_EQ(response.hierarchical_groups_size(), 0);
  EXPECT_EQ(log_.messages().back(), "Returning hierarchical classification with 0 root groups and 0 models");

  shared->Models = models::ModelsFromProto(Parse<modelservice::LoadedModelList>(kContextModels).models());
  response = WithCriteria(context, R"pb(properties: "provider")pb");
  EXPECT_EQ(RenderFlat(response), (Strings{"provider=openai: gpt-4o gpt-4o-preview-x o1",
                                           "provider=anthropic: claude-3-opus", "provider=gemini: gemini-1.5-pro"}));
}

}  // namespace
}  // namespace handlers
