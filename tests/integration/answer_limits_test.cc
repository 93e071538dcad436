// The real binary against requests whose answers cannot fit the 50 MiB
// message limit: refused with RESOURCE_EXHAUSTED, fast and before the work;
// several huge requests at once leave the service serving. Where exactly
// the limit falls is shown by the handler's own tests, on a small limit.
#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "grpc/health/v1/health.grpc.pb.h"
#include "models/message_limits.h"
#include "models/proto/models.grpc.pb.h"
#include "service_process.h"
#include "tests/fixtures/model_mix.h"

namespace integration {
namespace {

using namespace std::chrono_literals;

// A LoadedModelList of `count` models without any field: "0a 00" each.
grpc::ByteBuffer EmptyModels(size_t count) {
  std::string bytes;
  bytes.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) bytes.append("\x0a\x00", 2);
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

class AnswerLimitsTest : public ::testing::Test {
 protected:
  // The service goes first: a channel that has had a large request refused
  // takes this client library seconds to close while its peer is still there.
  void TearDown() override {
    service_.reset();
    channels_.clear();
  }
  void SetUp() override {
    port_ = FreePort();
    httpPort_ = FreePort();
    service_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"-port", std::to_string(port_), "-http-port", std::to_string(httpPort_)});
    ASSERT_TRUE(service_->err().WaitFor("Set hierarchical=false", 20s)) << service_->err().Text();
  }

  std::shared_ptr<grpc::Channel> Channel() {
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(-1);
    arguments.SetMaxSendMessageSize(-1);
    // A channel of its own per call, so that large calls do not share one
    // connection's flow control.
    arguments.SetInt("grpc.channel_id", next_++);
    // With bandwidth probes on, this client library holds several large
    // uploads at once for seconds after their answers have come.
    arguments.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    channels_.push_back(
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials(), arguments));
    return channels_.back();
  }

  // Sends `request` raw; returns the status and the answer's size in bytes.
  std::pair<grpc::Status, size_t> Call(std::shared_ptr<grpc::Channel> channel, const grpc::ByteBuffer& request,
                                       std::chrono::system_clock::duration deadline = 120s) {
    grpc::GenericStub stub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    grpc::ByteBuffer answer;
    std::promise<grpc::Status> done;
    stub.UnaryCall(&context, "/modelservice.ModelClassificationService/ClassifyModels", grpc::StubOptions(), &request,
                   &answer, [&done](grpc::Status status) { done.set_value(std::move(status)); });
    grpc::Status status = done.get_future().get();
    return {status, status.ok() ? answer.Length() : 0};
  }

  // True once the service's /metrics holds `line`, within the timeout.
  bool WaitForMetric(const std::string& line, std::chrono::milliseconds timeout) {
    namespace http = boost::beast::http;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      boost::asio::io_context io;
      boost::beast::tcp_stream stream(io);
      boost::beast::error_code error;
      stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), httpPort_), error);
      http::request<http::empty_body> request(http::verb::get, "/metrics", 11);
      request.set(http::field::host, "127.0.0.1");
      if (!error) http::write(stream, request, error);
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> response;
      if (!error) http::read(stream, buffer, response, error);
      if (!error && ("\n" + response.body()).find("\n" + line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  int port_ = 0;
  int httpPort_ = 0;
  int next_ = 0;
  std::unique_ptr<ServiceProcess> service_;
  std::vector<std::shared_ptr<grpc::Channel>> channels_;
};

// Far more models than any answer can hold (28 bytes each at least, whatever
// the model): refused from the count alone, in a small part of the time that
// classifying them would take. (How fast exactly is measured by
// scripts/bench-load, not here.)
TEST_F(AnswerLimitsTest, RequestsThatCannotFitAreRefusedFast) {
  constexpr std::chrono::milliseconds kWithin = 5000ms;
  const struct {
    const char* id;
    size_t models;
  } cases[] = {
      {"past the count bound", models::kMaxMessageBytes / 28 + 1},
      {"the largest request of empty models", models::kMaxMessageBytes / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const grpc::ByteBuffer request = EmptyModels(c.models);
    const auto start = std::chrono::steady_clock::now();
    // The call may take as long as the case allows, not the default deadline.
    const grpc::Status status =
        Call(Channel(), request, std::chrono::duration_cast<std::chrono::system_clock::duration>(kWithin)).first;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(status.error_code(), grpc::RESOURCE_EXHAUSTED) << status.error_message();
    EXPECT_LE(took, kWithin);
    EXPECT_NE(status.error_message().find("52428800"), std::string::npos) << status.error_message();
  }
}

TEST_F(AnswerLimitsTest, SeveralHugeRequestsAtOnceLeaveTheServiceServing) {
  const grpc::ByteBuffer huge = EmptyModels(8 * 1024 * 1024);  // 16 MiB

  std::vector<std::future<grpc::Status>> calls;
  // One connection carries the four calls at once.
  auto channel = Channel();
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async, [this, &huge, channel] { return Call(channel, huge).first; }));
  }
  for (auto& call : calls) EXPECT_EQ(call.get().error_code(), grpc::RESOURCE_EXHAUSTED);

  grpc::ClientContext context;
  grpc::health::v1::HealthCheckResponse health;
  ASSERT_TRUE(grpc::health::v1::Health::NewStub(Channel())
                  ->Check(&context, grpc::health::v1::HealthCheckRequest(), &health)
                  .ok());
  EXPECT_EQ(health.status(), grpc::health::v1::HealthCheckResponse::SERVING);
  modelservice::LoadedModelList one;
  one.add_models()->set_id("gpt-4o");
  grpc::ClientContext classify;
  modelservice::ClassifiedModelResponse answer;
  ASSERT_TRUE(
      modelservice::ModelClassificationService::NewStub(Channel())->ClassifyModels(&classify, one, &answer).ok());
  EXPECT_EQ(answer.hierarchical_groups_size(), 1);
}

// A call whose client gives up stops its work instead of finishing it for
// nobody. The service's log is left unread, so the call stalls when it hands
// on its lines after classifying the models; the deadline passes meanwhile,
// and once the log flows again the call stops before building the tree.
TEST_F(AnswerLimitsTest, ACallPastItsDeadlineStopsItsWork) {
  const std::string bytes = fixtures::RealisticModels(150000).SerializeAsString();
  grpc::Slice slice(bytes);
  const grpc::ByteBuffer request(&slice, 1);
  auto channel = Channel();
  // The deadline must pass only once the models are classified, however slow
  // this build is (sanitizers make it several times slower): twice what the
  // whole call takes when nothing holds it up.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Call(channel, request).first.ok());
  const auto deadline =
      std::max<std::chrono::steady_clock::duration>(3s, 2 * (std::chrono::steady_clock::now() - start));
  ASSERT_TRUE(service_->err().WaitFor("[DEBUG] Building model hierarchy", 10s));
  service_->err().Clear();
  service_->err().Pause();
  EXPECT_EQ(Call(channel, request, std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline))
                .first.error_code(),
            grpc::DEADLINE_EXCEEDED);
  ASSERT_TRUE(service_->err().WaitUntilFull(1s)) << "the call never wrote its lines";
  // The service learns of the deadline on threads of its own, which a busy
  // machine may run a little after the client gave up. Nothing shows it
  // from outside while the call is held, so this margin is not a wait for
  // an event but the time the service is given to take the notice.
  std::this_thread::sleep_for(1s);
  service_->err().Resume();
  ASSERT_TRUE(WaitForMetric("model_classification_calls_refused_total{reason=\"cancelled\"} 1", 30s))
      << "the call did not end as cancelled";

  // The service goes on serving; the next call's lines come after all of the
  // cancelled call's, so once they are read, a tree built for it would show.
  modelservice::LoadedModelList one;
  one.add_models()->set_id("gpt-4o");
  grpc::ClientContext again;
  modelservice::ClassifiedModelResponse answer;
  EXPECT_TRUE(modelservice::ModelClassificationService::NewStub(channel)->ClassifyModels(&again, one, &answer).ok());
  ASSERT_TRUE(service_->err().WaitFor("Received request to classify 1 models", 10s));
  const std::string log = service_->err().Text();
  EXPECT_EQ(log.substr(0, log.find("Received request to classify 1 models")).find("[DEBUG] Building model hierarchy"),
            std::string::npos);
}

}  // namespace
}  // namespace integration
