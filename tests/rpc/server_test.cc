#include "rpc/server.h"

#include <fcntl.h>

#include <chrono>
#include <future>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "grpc/health/v1/health.grpc.pb.h"
#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"
#include "test_server.h"

namespace {

using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using namespace std::chrono_literals;

TEST(ServerTest, SecondServerOnSamePortFails) {
  rpctest::TestServer running;
  ASSERT_NE(running.server(), nullptr);
  // A claim that holds nothing: only gRPC's own bind stands between the two.
  rpc::PortClaim unheld({open("/dev/null", O_RDONLY)}, running.port(), {"[::]"});
  rpctest::HeldEcho echo;
  rpc::RunningCalls calls;
  const auto second = rpc::StartServer(unheld, {{&echo, "rpctest.Echo"}}, calls);
  ASSERT_FALSE(second.ok());
  EXPECT_FALSE(second.error().empty());
}

// A reflection stream of one version, open and idle after one exchange.
template <typename ServerReflection, typename Request, typename Response>
struct IdleReflectionStream {
  explicit IdleReflectionStream(const std::shared_ptr<grpc::Channel>& channel)
      : stub(ServerReflection::NewStub(channel)), stream(stub->ServerReflectionInfo(&context)) {
    Request request;
    request.set_list_services("");
    EXPECT_TRUE(stream->Write(request));
    Response answer;
    EXPECT_TRUE(stream->Read(&answer));
    EXPECT_TRUE(answer.has_list_services_response());
  }

  // Expects the stream to have been ended by the server while idle.
  void ExpectEndedByStop() {
    Response answer;
    EXPECT_FALSE(stream->Read(&answer));
    grpc::Status status = stream->Finish();
    EXPECT_EQ(status.error_code(), grpc::UNAVAILABLE) << status.error_message();
    EXPECT_EQ(status.error_message(), "server is stopping");
  }

  std::unique_ptr<typename ServerReflection::Stub> stub;
  grpc::ClientContext context;
  std::unique_ptr<grpc::ClientReaderWriter<Request, Response>> stream;
};

// A running call keeps the stop waiting for as long as it runs, while open
// streams do not hold it: the stop ends a health Watch stream, and
// reflection streams waiting for their client's next request, in both
// versions.
TEST(ServerTest, StopWaitsForRunningCallsButEndsOpenStreams) {
  rpctest::TestServer server;
  ASSERT_NE(server.server(), nullptr);
  auto channel = server.NewChannel();

  auto health = Health::NewStub(channel);
  grpc::ClientContext watchContext;
  HealthCheckRequest watchRequest;
  watchRequest.set_service("rpctest.Echo");
  auto watch = health->Watch(&watchContext, watchRequest);
  HealthCheckResponse update;
  ASSERT_TRUE(watch->Read(&update));
  EXPECT_EQ(update.status(), HealthCheckResponse::SERVING);
  namespace v1 = grpc::reflection::v1;
  namespace v1alpha = grpc::reflection::v1alpha;
  IdleReflectionStream<v1::ServerReflection, v1::ServerReflectionRequest, v1::ServerReflectionResponse> current(
      channel);
  IdleReflectionStream<v1alpha::ServerReflection, v1alpha::ServerReflectionRequest, v1alpha::ServerReflectionResponse>
      older(channel);

  server.echo().Hold();
  auto echo = rpctest::Echo::NewStub(channel);
  std::future<grpc::Status> call = std::async(std::launch::async, [&] {
    grpc::ClientContext context;
    rpctest::Probe request, response;
    request.set_text("still here");
    grpc::Status status = echo->Say(&context, request, &response);
    EXPECT_EQ(response.text(), "still here");
    return status;
  });
  ASSERT_TRUE(server.echo().WaitEntered(10s));

  std::future<void> stop = std::async(std::launch::async, [&] { server.server()->Stop(); });
  // The watcher learns that the server is going away, then its stream ends.
  ASSERT_TRUE(watch->Read(&update));
  EXPECT_EQ(update.status(), HealthCheckResponse::NOT_SERVING);
  EXPECT_FALSE(watch->Read(&update));
  grpc::Status watchStatus = watch->Finish();
  EXPECT_TRUE(watchStatus.ok()) << watchStatus.error_message();
  current.ExpectEndedByStop();
  older.ExpectEndedByStop();

  EXPECT_EQ(stop.wait_for(300ms), std::future_status::timeout) << "stop did not wait for the running call";
  server.echo().Release();
  grpc::Status callStatus = call.get();
  EXPECT_TRUE(callStatus.ok()) << callStatus.error_message();
  EXPECT_EQ(stop.wait_for(10s), std::future_status::ready);
}

// Watching a name that is not in the table is no error: it reports
// SERVICE_UNKNOWN, and the stop ends that stream too.
TEST(ServerTest, WatchOfUnknownNameReportsServiceUnknown) {
  rpctest::TestServer server;
  ASSERT_NE(server.server(), nullptr);
  auto health = Health::NewStub(server.NewChannel());
  grpc::ClientContext context;
  HealthCheckRequest request;
  request.set_service("rpctest.Other");
  auto watch = health->Watch(&context, request);
  HealthCheckResponse update;
  ASSERT_TRUE(watch->Read(&update));
  EXPECT_EQ(update.status(), HealthCheckResponse::SERVICE_UNKNOWN);
  server.server()->Stop();
  ASSERT_TRUE(watch->Read(&update));
  EXPECT_EQ(update.status(), HealthCheckResponse::NOT_SERVING);
  EXPECT_FALSE(watch->Read(&update));
}

}  // namespace
