// GroupModels over gRPC against the real binary: the answers of the
// library's criteria call over the same models, the limits of an answer, and
// a criteria call that still finds no models attached.
#include <chrono>
#include <string>

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "modelclassify/modelclassify.h"
#include "models/proto/grouping.grpc.pb.h"
#include "models/proto/models.grpc.pb.h"
#include "service_helpers.h"
#include "tests/fixtures/model_mix.h"

namespace integration {
namespace {

using namespace std::chrono_literals;
using modelservice::ClassifiedModelResponse;
using modelservice::GroupModelsRequest;
using modelservice::ModelGroupingService;

using GroupingTest = SharedServiceTest;

// Makes one blocking call on a stub built just for it. A gRPC client context serves a single call,
// so it is local here and the 120 second deadline starts afresh each time; a service that hangs
// then gives a failed status instead of a test that never ends.
grpc::Status Group(const GroupModelsRequest& request, ClassifiedModelResponse* response, int port) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 120s);
  return ModelGroupingService::NewStub(Connect(port))->GroupModels(&context, request, response);
}

// The expected answer comes from the library linked into this test, the actual one from the
// service process. Six criteria rows over two lists make twelve calls.
TEST_F(GroupingTest, AnswersWhatTheLibraryAnswersForTheSameModels) {
  modelservice::LoadedModelList mixed = fixtures::RealisticModels(2000);
  mixed.MergeFrom(fixtures::AwkwardModels());
  const modelclassify::Classifier library;
  const char* criteriaRows[] = {
      "{}",
      R"({"properties": ["provider", "context_window", "capability"], "minContextSize": 100000})",
      R"({"properties": ["type", "no such property", "type"], "includeExperimental": true})",
      R"({"includeDeprecated": true, "minContextSize": -1})",
      R"({"hierarchical": true, "properties": ["provider"], "includeExperimental": true, "includeDeprecated": true})",
      R"({"hierarchical": true, "minContextSize": 128000})",
  };
  // The empty list runs through the same rows, so an answer for no models is also held to the
  // library's.
  for (const modelservice::LoadedModelList& list : {mixed, modelservice::LoadedModelList()}) {
    for (const char* criteria : criteriaRows) {
      SCOPED_TRACE(std::to_string(list.models_size()) + " models, " + criteria);
      GroupModelsRequest request;
      *request.mutable_models() = list.models();
      // The library below is given the criteria parsed here, so both sides work from one message
      // and a difference cannot come from the JSON.
      ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(criteria, request.mutable_criteria()).ok());
      ClassifiedModelResponse response;
      const grpc::Status status = Group(request, &response, port_);
      ASSERT_TRUE(status.ok()) << status.error_message();
      EXPECT_EQ(fixtures::Canonical(response),
                fixtures::Canonical(library.ClassifyModelsWithCriteria(list, request.criteria())));
    }
  }
}

TEST_F(GroupingTest, AnswerTooLargeIsRefusedAndTheServiceGoesOn) {
  GroupModelsRequest request;
  *request.mutable_models() = fixtures::RealisticModels(1000).models();
  // Naming one property 300 times keeps the request small while the answer is meant to pass the
  // limit of 52428800 bytes, which is 50 * 1024 * 1024.
  for (int i = 0; i < 300; ++i) request.mutable_criteria()->add_properties("provider");
  ClassifiedModelResponse response;
  const grpc::Status refused = Group(request, &response, port_);
  EXPECT_EQ(refused.error_code(), grpc::RESOURCE_EXHAUSTED) << refused.error_message();
  EXPECT_EQ(refused.error_message(), "the answer would exceed 52428800 bytes");
  // The log line arrives from another process and may trail the call's status, hence the wait of
  // up to 10 seconds.
  EXPECT_TRUE(service_->err().WaitFor("Error: the answer would exceed 52428800 bytes\n", 10s));

  // The 1000 models stay in the request, so success now shows that the repeated properties caused
  // the refusal, not the number of models.
  request.mutable_criteria()->mutable_properties()->Clear();
  const grpc::Status answered = Group(request, &response, port_);
  ASSERT_TRUE(answered.ok()) << answered.error_message();
  EXPECT_GT(response.classified_groups_size(), 0);
}

// Grouping attaches nothing that a later criteria call could find.
TEST_F(GroupingTest, CriteriaCallStillFindsNoModels) {
  GroupModelsRequest request;
  *request.mutable_models() = fixtures::RealisticModels(20).models();
  ClassifiedModelResponse grouped;
  // The grouping call must succeed first, or the criteria call below would prove nothing.
  ASSERT_TRUE(Group(request, &grouped, port_).ok());

  grpc::ClientContext context;
  ClassifiedModelResponse response;
  // This request carries criteria only, and goes to the other service on the same port.
  const grpc::Status status = modelservice::ModelClassificationService::NewStub(Connect(port_))
                                  ->ClassifyModelsWithCriteria(&context, request.criteria(), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // The call itself ends OK and reports the lack of models inside the response, so the status
  // alone would not show it.
  EXPECT_EQ(response.error_message(), "No models found in request context");
  EXPECT_EQ(response.classified_groups_size(), 0);
}

}  // namespace
}  // namespace integration
