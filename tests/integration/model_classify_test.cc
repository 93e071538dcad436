// End to end: the model-classify binary answers what the service binary
// answers over gRPC for the same models, in each input form; its criteria
// options give the library's criteria answer; invalid input and bad usage
// end with status 2, a message and nothing on standard output.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "modelclassify/modelclassify.h"
#include "models/proto/models.grpc.pb.h"
#include "service_process.h"
#include "tests/cli/command_runner.h"
#include "tests/fixtures/model_mix.h"

namespace integration {
namespace {

using namespace std::chrono_literals;
using cli_test::CommandResult;
using google::protobuf::util::MessageDifferencer;

// Runs the model-classify binary as a child process and holds its exit status, standard output and
// standard error to reference answers. The references come from a service process that the suite
// shares, through ServerAnswer, or from the classifier library linked into the test. A test turns
// the fixture models into input text, runs the command through Classify and reads JSON output back
// with Parsed, so answers are compared as messages and not as text. The tests that use the stub
// need SetUpTestSuite to have seen the service start.
CommandResult Classify(const std::vector<std::string>& args, const std::string& input = "") {
  return cli_test::RunCommand(MODEL_CLASSIFY_BINARY, args, input);
}

// The default print options write no line breaks, which lets the result serve as one line of JSON
// Lines. The check is an EXPECT because ASSERT can only be used in functions that return void.
std::string Json(const google::protobuf::Message& message) {
  std::string json;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(message, &json).ok());
  return json;
}

// The parser rejects unknown members by default, so a member in the command's output that the
// response schema lacks fails the test too.
modelservice::ClassifiedModelResponse Parsed(const std::string& json) {
  modelservice::ClassifiedModelResponse response;
  const google::protobuf::util::Status status = google::protobuf::util::JsonStringToMessage(json, &response);
  EXPECT_TRUE(status.ok()) << status.ToString();
  return response;
}

// The service and the stub are static and live for the whole suite, while models_ is built again
// for each test, since gtest makes a new fixture object every time.
class ModelClassifyTest : public ::testing::Test {
 protected:
  // One service for the suite: the reference that every answer is held to.
  static void SetUpTestSuite() {
    const int port = FreePort();
    service_ = new ServiceProcess({"-port", std::to_string(port)});
    // The stub is made only after the service has logged its port, so that no call runs ahead of
    // the start. If the line does not come within 60 seconds, the service's standard error becomes
    // the failure message.
    ASSERT_TRUE(service_->out().WaitFor("starting on port " + std::to_string(port), 60s)) << service_->err().Text();
    stub_ = modelservice::ModelClassificationService::NewStub(
                grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()))
                .release();
  }

  static void TearDownTestSuite() {
    // The client side goes before the process it talks to. Both pointers start as null, so this
    // also holds when the setup stopped before making the stub.
    delete stub_;
    delete service_;
  }

  static modelservice::ClassifiedModelResponse ServerAnswer(const modelservice::LoadedModelList& request) {
    // A ClientContext serves a single call, so each request gets a new one. The deadline is a
    // point in time, 60 seconds from now, and keeps a stuck call from hanging the suite.
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 60s);
    modelservice::ClassifiedModelResponse response;
    const grpc::Status status = stub_->ClassifyModels(&context, request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }

  static inline ServiceProcess* service_ = nullptr;
  static inline modelservice::ModelClassificationService::Stub* stub_ = nullptr;
  const modelservice::LoadedModelList models_ = fixtures::RealisticModels(50);
};

TEST_F(ModelClassifyTest, EveryInputFormAnswersAsTheServer) {
  std::string array = "[";
  for (const modelservice::Model& model : models_.models()) {
    // The size is 1 only while the text is just the opening bracket, so the comma goes before
    // every element but the first.
    array += (array.size() > 1 ? ",\n  " : "\n  ") + Json(model);
  }
  array += "\n]\n";
  // The text form carries identifiers only, with blanks, comments and
  // Windows line ends around them.
  std::string text = "# models to sort\n\n";
  // Built beside the text, this is what the command must read from it: a line such as "  gpt-4o
  // \r\n" has to become the identifier "gpt-4o", with no other field set.
  modelservice::LoadedModelList identifiers;
  for (const modelservice::Model& model : models_.models()) {
    text += "  " + model.id() + " \r\n";
    identifiers.add_models()->set_id(model.id());
  }
  const modelservice::LoadedModelList none;
  const std::string listFile = ::testing::TempDir() + "/model_classify_list.json";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the command opens it.
  std::ofstream(listFile) << Json(models_);
  const std::string arrayFile = ::testing::TempDir() + "/model_classify_array.json";
  std::ofstream(arrayFile) << "\xEF\xBB\xBF" + array;
  // JSON Lines: one model object per line, blank lines between.
  std::string lines;
  for (const modelservice::Model& model : models_.models()) lines += Json(model) + "\n\n";
  const std::string linesFile = ::testing::TempDir() + "/model_classify_lines.jsonl";
  std::ofstream(linesFile) << lines;
  // Unknown members are skipped with --ignore-unknown-fields.
  const std::string unknown = "[" + Json(models_.models(0)).insert(1, "\"colour\":\"red\",") + "]";
  // The expected side of the unknown member case: the model as it was before "colour" was put in
  // just behind its opening brace. Equal answers then show that only the extra member was dropped.
  modelservice::LoadedModelList first;
  *first.add_models() = models_.models(0);

  struct Case {
    const char* id;
    std::vector<std::string> args;
    std::string input;
    // A reference, so the lists named in the table must outlive it; that is why none, identifiers
    // and first are locals and not temporaries.
    const modelservice::LoadedModelList& sent;
  } cases[] = {
      {"LoadedModelList on standard input", {}, Json(models_), models_},
      {"LoadedModelList in a file", {listFile}, "", models_},
      {"array of models in a file, behind a byte order mark", {arrayFile}, "", models_},
      {"array of models after \"-\", behind a byte order mark", {"-"}, "\xEF\xBB\xBF" + array, models_},
      {"identifiers, one per line", {"--format", "json"}, text, identifiers},
      {"nothing but blanks: no models", {}, " \n\n", none},
      {"JSON Lines on standard input", {}, lines, models_},
      {"JSON Lines in a file", {linesFile}, "", models_},
      {"unknown members ignored", {"--ignore-unknown-fields"}, unknown, first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const CommandResult result = Classify(c.args, c.input);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const modelservice::ClassifiedModelResponse expected = ServerAnswer(c.sent);
    // Guards against a comparison that proves nothing: two empty answers would be equal. Groups
    // must be there exactly when models were sent, so only the case without models may have none.
    ASSERT_EQ(expected.hierarchical_groups_size() > 0, c.sent.models_size() > 0);
    EXPECT_TRUE(MessageDifferencer::Equals(Parsed(result.out), expected));
  }
}

TEST_F(ModelClassifyTest, IdsListTheServersModelsInOrder) {
  std::string expected;
  // The pointers lead into the answer below, which must stay alive and unchanged while the stack
  // is in use.
  std::vector<const modelservice::HierarchicalModelGroup*> pending;
  const modelservice::ClassifiedModelResponse answer = ServerAnswer(models_);
  // Pushed in reverse, so that the first group lies on top. With roots A and B the stack is B, A;
  // A is popped, its children A1 and A2 are pushed as A2, A1, and the order read is A, A1, A2, B.
  for (auto it = answer.hierarchical_groups().rbegin(); it != answer.hierarchical_groups().rend(); ++it) {
    pending.push_back(&*it);
  }
  // Depth first, as the tree is read.
  while (!pending.empty()) {
    const modelservice::HierarchicalModelGroup* group = pending.back();
    pending.pop_back();
    for (const modelservice::Model& m : group->models()) {
      // One line per model with six columns parted by tabs. A context size of 0 is written as "-",
      // any other as its number. A group's own models come before those of its children.
      expected += m.id() + "\t" + m.provider() + "\t" + m.series() + "\t" + m.type() + "\t" + m.version() + "\t" +
                  (m.context_size() != 0 ? std::to_string(m.context_size()) : "-") + "\n";
    }
    for (auto it = group->children().rbegin(); it != group->children().rend(); ++it) pending.push_back(&*it);
  }
  const CommandResult result = Classify({"--format", "ids"}, Json(models_));
  EXPECT_EQ(result.status, 0) << result.err;
  // Compared as exact text, so order, tabs and the final line end all count.
  EXPECT_EQ(result.out, expected);
}

TEST_F(ModelClassifyTest, CriteriaOptionsGiveTheLibrarysCriteriaAnswer) {
  // The last case shows how options combine: --group-by replaces the "family" list given in
  // --criteria, while minContextSize stays 5.
  struct Case {
    std::vector<std::string> args;
    const char* criteria;  // proto3 JSON of what the options ask for
  } cases[] = {
      {{"--group-by", "provider"}, R"({"properties":["provider"]})"},
      {{"--group-by", "capability,context_window", "--min-context", "100000"},
       R"({"properties":["capability","context_window"],"minContextSize":100000})"},
      {{"--experimental", "--deprecated"}, R"({"includeExperimental":true,"includeDeprecated":true})"},
      {{"--criteria", R"({"hierarchical":true,"minContextSize":8000})"},
       R"({"hierarchical":true,"minContextSize":8000})"},
      {{"--criteria", R"({"properties":["family"],"minContextSize":5})", "--group-by", "type,multimodal"},
       R"({"properties":["type","multimodal"],"minContextSize":5})"},
  };
  const modelclassify::Classifier library;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.criteria);
    modelservice::ClassificationCriteria criteria;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(c.criteria, &criteria).ok());
    const modelservice::ClassifiedModelResponse expected = library.ClassifyModelsWithCriteria(models_, criteria);
    // The answer may come as flat or as hierarchical groups, so the two counts are added. With
    // none at all, the comparison below would pass without testing anything.
    ASSERT_GT(expected.classified_groups_size() + expected.hierarchical_groups_size(), 0);
    const CommandResult result = Classify(c.args, Json(models_));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(MessageDifferencer::Equals(Parsed(result.out), expected));
  }
}

TEST_F(ModelClassifyTest, InvalidInputAndBadUsageExitTwoWithAMessageAndNoOutput) {
  // What the fast reader declines goes to protobuf's parser, which words the
  // error; the command names the first fault, by line.
  const std::string badFile = ::testing::TempDir() + "/model_classify_bad.json";
  std::ofstream(badFile) << "[{\"id\":\"a\"},\n\n{\"id\":\"b\",\"contextSize\":\"big\"}]";
  // Two faults, far apart: the first is named, not the last that protobuf's
  // parser words.
  std::string twoFaults = "{\"models\":[\n";
  for (int i = 0; i < 3000; ++i) {
    twoFaults += std::string(i == 0 ? "" : ",\n") + "{\"id\":\"m" + std::to_string(i) + "\"" +
                 (i == 300 || i == 2973 ? ",\"contextSize\":\"big\"}" : "}");
  }
  twoFaults += "]}";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    const char* message;  // what standard error must contain
  } cases[] = {
      {{},
       "{\"models\":[{\"id\":\"a\"},\n{\"id\":\"b\",}]}",
       "model-classify: standard input: line 2, column 11: expected a member name in double quotes, found '}'"},
      {{},
       "[{\"id\":\"a\"},\n\n{\"id\":\"b\",\"contextSize\":\"big\"}]",
       "model-classify: standard input: line 3: (models[1].context_size): invalid value \"big\""},
      {{badFile}, "", "model_classify_bad.json: line 3: (models[1].context_size): invalid value \"big\""},
      {{}, "{\"models\":[{\"id\":\"a\",\n\"colour\":\"red\"}]}", "line 1: (models[0]) colour: Cannot find field."},
      {{}, "{\"models\":[{\"id\":\"a\"}]} trailing", "line 1, column 25: unexpected 't' after the end"},
      {{}, "[{\"id\":\"a\"}", "the text ends before the JSON document is complete"},
      {{}, "gpt-4o\n\xC3\x28\n", "model-classify: standard input: line 2: the identifier is not valid UTF-8"},
      {{"/nonexistent/models.json"}, "", "model-classify: cannot open /nonexistent/models.json"},
      {{"--format", "yaml"}, "gpt-4o\n", "--format: \"yaml\" is none of json, tree, ids\nTry 'model-classify --help'."},
      {{"--min-context", "lots"}, "gpt-4o\n", "--min-context: \"lots\" is not a whole number"},
      {{"--criteria", "{\"minContext\":1}"}, "gpt-4o\n", "--criteria: minContext: Cannot find field."},
      {{"--verbose"}, "gpt-4o\n", "unknown option --verbose"},
      {{"--group-by", "colour"}, "gpt-4o\n", "--group-by: unknown property \"colour\""},
      {{"--min-context", "-1"}, "gpt-4o\n", "--min-context: \"-1\" is not a whole number of tokens, 0 or more"},
      {{}, "{\"id\":\"a\"}\n{\"id\":\"b\",}\n", "standard input: line 2, column 11: expected a member name"},
      {{}, twoFaults, "standard input: line 302: (models[300].context_size): invalid value \"big\""},
      {{},
       "[{\"id\":\"a\",\"colour\":1},\n{\"id\":\"b\",\"contextSize\":\"x\"}]",
       "standard input: line 1: (models[0]) colour: Cannot find field."},
      {{},
       "{\"id\":\"a\",\"colour\":1}\n{\"id\":\"b\",\"tint\":2}\n",
       "line 1: (models[0]) colour: Cannot find field."},
      {{},
       "[\"gpt-4o\",\"o3\"]",
       "standard input: line 1, column 2: models[0] is a string, but a model must be an object, such as "
       "{\"id\":\"gpt-4o\"}"},
      {{}, " \"gpt-4o\"\n", "standard input: a JSON string is not a model list: send {\"models\":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CommandResult result = Classify(c.args, c.input);
    EXPECT_EQ(result.status, 2);
    // Only a part of the text is matched, because the path of the temporary directory can stand
    // before the file name.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(ModelClassifyTest, HelpAndLogLines) {
  CommandResult result = Classify({"--help"});
  EXPECT_EQ(result.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(result.out.rfind("Usage: model-classify", 0), 0u) << result.out;
  EXPECT_EQ(result.err, "");

  // The service's log lines of the call only with --log.
  result = Classify({"--log", "--format", "ids"}, "gpt-4o\nclaude-3-opus\n");
  EXPECT_EQ(result.status, 0);
  // Two lines of identifiers make the two models that the log line counts. The same input without
  // --log then has to leave standard error empty.
  EXPECT_NE(result.err.find("Received request to classify 2 models"), std::string::npos) << result.err;
  result = Classify({"--format", "ids"}, "gpt-4o\nclaude-3-opus\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace integration
