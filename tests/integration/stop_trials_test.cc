// Stop trials against the real binary: a termination signal at many moments
// of a call in flight. Every call must come back whole, and every stop must
// end the process with status 0.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "modelclassify/modelclassify.h"
#include "models/proto/grouping.pb.h"
#include "models/proto/models.grpc.pb.h"
#include "service_helpers.h"

namespace integration {
namespace {

using namespace std::chrono_literals;
using modelservice::ClassifiedModelResponse;
using modelservice::GroupModelsRequest;
using modelservice::LoadedModelList;
using modelservice::ModelClassificationService;

constexpr int kTrials = 20;
constexpr int kModels = 20000;
constexpr char kClassifyModels[] = "/modelservice.ModelClassificationService/ClassifyModels";
constexpr char kGroupModels[] = "/modelservice.ModelGroupingService/GroupModels";

LoadedModelList LargeRequest() {
  constexpr const char* kIdentifiers[] = {"gpt-4o",        "claude-3-5-sonnet-20241022", "gemini-1.5-pro",
                                          "llama-3.3-70b", "mistral-large-latest",       "o3-mini"};
  LoadedModelList request;
  for (int i = 0; i < kModels; ++i) {
    modelservice::Model* model = request.add_models();
    model->set_id(kIdentifiers[i % 6]);
    model->set_name("model " + std::to_string(i));
  }
  return request;
}

int LeafModels(const ClassifiedModelResponse& response) {
  int count = 0;
  for (const auto& provider : response.hierarchical_groups()) {
    for (const auto& type : provider.children()) {
      for (const auto& version : type.children()) count += version.models_size();
    }
  }
  return count;
}

// One service, one call; the signal goes `delay` after the service has
// logged the call's arrival (or not at all when delay is negative). Returns
// how long the call took, from that arrival to its answer.
std::chrono::milliseconds Trial(const LoadedModelList& request, std::chrono::milliseconds delay) {
  const int port = FreePort();
  auto service = StartService(port, {"-port", std::to_string(port)});
  auto stub = ModelClassificationService::NewStub(Connect(port));
  auto call = std::async(std::launch::async, [&] {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 120s);
    ClassifiedModelResponse response;
    grpc::Status status = stub->ClassifyModels(&context, request, &response);
    return std::make_pair(status, response);
  });
  EXPECT_TRUE(service->err().WaitFor("Received request to classify " + std::to_string(kModels) + " models", 60s));
  const auto arrived = std::chrono::steady_clock::now();
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    service->Signal(SIGTERM);
  }

  auto [status, response] = call.get();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - arrived);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(LeafModels(response), kModels);
  EXPECT_EQ(response.available_properties_size(), 5);
  if (delay.count() < 0) service->Signal(SIGTERM);
  EXPECT_EQ(service->WaitExit(30s), 0) << ExitExcerpt(service->err().Text());
  EXPECT_TRUE(service->err().WaitFor("Shutting down gRPC server...", 10s));
  return took;
}

TEST(StopTrialsTest, EveryCallInFlightCompletesAndEveryStopExitsZero) {
  const LoadedModelList request = LargeRequest();
  // A call undisturbed sets the span over which the signals are spread.
  const std::chrono::milliseconds span = Trial(request, -1ms);
  printf("an undisturbed call takes %lld ms; the signals are spread over that span\n",
         static_cast<long long>(span.count()));
  for (int trial = 0; trial < kTrials; ++trial) {
    const auto delay = span * trial / kTrials;
    SCOPED_TRACE("signal " + std::to_string(delay.count()) + " ms after arrival, call takes about " +
                 std::to_string(span.count()) + " ms");
    Trial(request, delay);
    if (HasFailure()) break;
  }
}

// Tens of megabytes, so that the request takes a while to cross loopback:
// long names, which the answer carries back (plus each model's labels)
// within the message limit.
LoadedModelList ArrivingRequest() {
  constexpr int kArrivingModels = 20000;
  const std::string padding(1800, 'x');
  LoadedModelList request;
  for (int i = 0; i < kArrivingModels; ++i) {
    modelservice::Model* model = request.add_models();
    model->set_id(i % 2 == 0 ? "gpt-4o" : "claude-3-5-sonnet-20241022");
    model->set_name("model " + std::to_string(i) + " " + padding);
  }
  return request;
}

// A call whose request is still arriving when the signal comes has begun, so
// it is answered like any other. The request is serialized beforehand, so
// that the call's headers leave at once and its tens of megabytes follow;
// the signal goes 0 to 100 ms after the call began, over `trials` trials.
// The one other ending allowed is the refusal of a call that had not reached
// the service when the signal came (on a loaded machine the client's first
// frames can take that long): every other failure is a call lost by the
// stop. An answer must hold `leaves` models.
void ExpectArrivingCallsAnswered(const char* method, const grpc::ByteBuffer& body, int leaves, int trials) {
  printf("%s, request of %zu bytes\n", method, body.Length());
  int answered = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const auto delay = 100ms * trial / (trials - 1);
    SCOPED_TRACE("signal " + std::to_string(delay.count()) + " ms after the call began");
    const int port = FreePort();
    auto service = StartService(port, {"-port", std::to_string(port)});
    std::shared_ptr<grpc::Channel> channel = Connect(port);
    ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + 10s));
    grpc::GenericStub stub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 120s);
    grpc::ByteBuffer answer;
    std::promise<grpc::Status> done;
    const auto began = std::chrono::steady_clock::now();
    stub.UnaryCall(&context, method, grpc::StubOptions(), &body, &answer,
                   [&done](grpc::Status status) { done.set_value(std::move(status)); });
    std::this_thread::sleep_until(began + delay);
    service->Signal(SIGTERM);

    const grpc::Status status = done.get_future().get();
    const auto took = std::chrono::steady_clock::now() - began;
    // A signal at once can come before the call's headers reach the service:
    // that call never began there, and gRPC's shutdown may cancel it instead
    // of the service refusing it. Either counts against the refusal budget.
    const bool refused = (status.error_code() == grpc::UNAVAILABLE && status.error_message() == "server is stopping") ||
                         (delay == 0ms && status.error_code() == grpc::CANCELLED);
    EXPECT_TRUE(status.ok() || refused) << status.error_code() << " " << status.error_message();
    if (status.ok()) {
      ClassifiedModelResponse response;
      EXPECT_TRUE(grpc::SerializationTraits<ClassifiedModelResponse>::Deserialize(&answer, &response).ok());
      EXPECT_EQ(LeafModels(response), leaves);
      ++answered;
    }
    EXPECT_EQ(service->WaitExit(30s), 0) << ExitExcerpt(service->err().Text());
    printf("signal after %lld ms: %s after %lld ms\n", static_cast<long long>(delay.count()),
           status.ok() ? "answered"
                       : ("failed: " + std::to_string(status.error_code()) + " " + status.error_message()).c_str(),
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }
  printf("%d of %d calls answered\n", answered, trials);
  // Refusals are the exception: a stop that refused every call would lose them.
  EXPECT_GE(answered, trials - trials / 6);
}

grpc::ByteBuffer Serialized(const google::protobuf::Message& message) {
  grpc::ByteBuffer body;
  bool ownBuffer = false;
  EXPECT_TRUE(grpc::SerializationTraits<google::protobuf::Message>::Serialize(message, &body, &ownBuffer).ok());
  return body;
}

TEST(StopTrialsTest, CallsWhoseRequestIsStillArrivingAreAnswered) {
  const LoadedModelList request = ArrivingRequest();
  ExpectArrivingCallsAnswered(kClassifyModels, Serialized(request), request.models_size(), 12);
}

// GroupModels is taken the same way: the models of a GroupModelsRequest, the
// library's criteria call over them saying how many the answer holds.
TEST(StopTrialsTest, GroupModelsWhoseRequestIsStillArrivingAreAnswered) {
  GroupModelsRequest request;
  *request.mutable_models() = ArrivingRequest().models();
  request.mutable_criteria()->set_hierarchical(true);  // an answer as a tree, whose leaves are counted
  LoadedModelList models;
  *models.mutable_models() = request.models();
  const int leaves = LeafModels(modelclassify::Classifier().ClassifyModelsWithCriteria(models, request.criteria()));
  ASSERT_GT(leaves, 0);
  ExpectArrivingCallsAnswered(kGroupModels, Serialized(request), leaves, 6);
}

}  // namespace
}  // namespace integration
