// Stop trials against the real binary: a termination signal at many moments
// of a call in flight. Every call must come back whole, and every stop must
// end the process with status 0.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <utility>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "models/proto/models.grpc.pb.h"
#include "service_helpers.h"

namespace integration {
namespace {

using namespace std::chrono_literals;
using modelservice::ClassifiedModelResponse;
using modelservice::LoadedModelList;
using modelservice::ModelClassificationService;

constexpr int kTrials = 20;
constexpr int kModels = 20000;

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
  EXPECT_EQ(service->WaitExit(30s), 0);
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

}  // namespace
}  // namespace integration
