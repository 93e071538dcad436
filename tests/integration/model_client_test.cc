// The command-line client against the real service: its flags, GroupModels
// from JSON on standard input, and a deadline that ends the call.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "modelclassify/modelclassify.h"
#include "models/proto/grouping.pb.h"
#include "service_helpers.h"
#include "tests/cli/command_runner.h"
#include "tests/fixtures/model_mix.h"

namespace integration {
namespace {

using cli_test::CommandResult;

// Runs the command-line client as a child process against the service shared through
// SharedServiceTest and checks its exit status and both output streams. Client puts the service's
// address in front of the arguments of each run. The tests tell three endings apart: 0 for help or
// an answer, 1 for a call that failed, and 2 for flags or request JSON that cannot be used.
// Grouping answers are held to the library's result for the same request.
class ModelClientTest : public SharedServiceTest {
 protected:
  static CommandResult Client(std::vector<std::string> args, const std::string& input = "") {
    // The address goes first so that a case can end in a flag without its value: after a bare
    // "-deadline", a following "-addr" could be taken as the duration.
    args.insert(args.begin(), {"-addr", "127.0.0.1:" + std::to_string(port_)});
    return cli_test::RunCommand(MODEL_CLIENT_BINARY, args, input);
  }
};

TEST_F(ModelClientTest, HelpListsTheFlagsAndBadFlagsExitWithTwo) {
  const CommandResult help = Client({"-h"});
  EXPECT_EQ(help.status, 0);
  for (const char* flag : {"-addr", "-criteria", "-group", "-deadline", "-h"}) {
    // The two leading blanks tie the match to an entry of the flag list, not to a mention inside
    // other text.
    EXPECT_NE(help.out.find(std::string("  ") + flag), std::string::npos) << flag;
  }
  const struct {
    std::vector<std::string> args;
    const char* firstLine;
  } bad[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-deadline"}, "flag needs an argument: -deadline"},
      {{"-deadline", "5"}, "invalid value \"5\" for -deadline: a positive duration such as 500ms or 2s"},
      {{"-deadline=0s"}, "invalid value \"0s\" for -deadline: a positive duration such as 500ms or 2s"},
      {{"-deadline", "1.5.2s"}, "invalid value \"1.5.2s\" for -deadline: a positive duration such as 500ms or 2s"},
      {{"-criteria", "-group"}, "-criteria and -group exclude each other"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.args[0]);
    const CommandResult result = Client(c.args);
    EXPECT_EQ(result.status, 2);
    // The first line must match exactly. Without a line end, find gives npos and the whole text is
    // compared.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.firstLine);
    EXPECT_NE(result.err.find("-deadline DURATION"), std::string::npos) << "the usage follows";
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(ModelClientTest, GroupSendsTheRequestToGroupModels) {
  modelservice::GroupModelsRequest request;
  *request.mutable_models() = fixtures::RealisticModels(200).models();
  request.mutable_criteria()->add_properties("provider");
  request.mutable_criteria()->add_properties("context_window");
  request.mutable_criteria()->set_min_context_size(8000);
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(request, &json).ok());

  // The second run has a deadline long enough to leave the answer unchanged. The first element
  // spells out its type because the type of the list is deduced from it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-group"}, {"-group", "-deadline", "30s"}}) {
    SCOPED_TRACE(args.size());
    const CommandResult result = Client(args, json);
    ASSERT_EQ(result.status, 0) << result.err;
    modelservice::ClassifiedModelResponse printed;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(result.out, &printed).ok()) << result.out;
    // Field names as the HTTP face and model-classify print them.
    for (const auto& [camel, snake] : {std::pair{"\"classifiedGroups\": ", "\"classified_groups\": "},
                                       {"\"propertyName\": ", "\"property_name\": "},
                                       {"\"contextSize\": ", "\"context_size\": "},
                                       {"\"availableProperties\": ", "\"available_properties\": "}}) {
      // Parsing alone would not show which names were printed, since protobuf's JSON parser takes
      // both spellings. The text itself is therefore searched.
      EXPECT_NE(result.out.find(camel), std::string::npos) << camel;
      EXPECT_EQ(result.out.find(snake), std::string::npos) << snake;
    }
    // The library takes a model list and the criteria apart, so the request's models are copied
    // into one.
    modelservice::LoadedModelList list;
    *list.mutable_models() = request.models();
    EXPECT_EQ(fixtures::Canonical(printed),
              fixtures::Canonical(modelclassify::Classifier().ClassifyModelsWithCriteria(list, request.criteria())));
  }

  // One nanosecond is positive and so passes the flag check that refuses 0s, but it is over before
  // an answer can arrive. The 4 in the message is gRPC's code for an exceeded deadline.
  const CommandResult late = Client({"-group", "-deadline", "1ns"}, json);
  EXPECT_EQ(late.status, 1);
  EXPECT_EQ(late.err, "call failed: 4 Deadline Exceeded\n");

  const CommandResult notJson = Client({"-group"}, "{\"models\": [");
  EXPECT_EQ(notJson.status, 2);
  // Only the prefix is checked; the wording after it is left open.
  EXPECT_EQ(notJson.err.rfind("bad request JSON: ", 0), 0u) << notJson.err;
}

}  // namespace
}  // namespace integration
