// The metrics of a server started as the service starts it, after real
// calls over gRPC: the interceptor's counts of the raw callback methods and
// of health checks, the admission's counts of models and refusals, the log's
// bytes, and a text that Prometheus' own parser reads.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "classifiers/classifier.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "logging/logger.h"
#include "metrics/service_metrics.h"
#include "models/proto/grouping.pb.h"
#include "models/proto/models.grpc.pb.h"
#include "rpc/classification_service.h"
#include "rpc/grouping_service.h"
#include "rpc/listener.h"
#include "rpc/server.h"
#include "tests/integration/service_helpers.h"

namespace {

using namespace std::chrono_literals;

bool HasLine(const std::string& text, const std::string& line) {
  // The added newline lets the first line match like any other, and the one after `line` rules out
  // longer values that merely begin the same.
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// As a macro it reports the line of the test that failed, and it prints the whole text to show
// what was there instead.
#define EXPECT_LINE(text, line) EXPECT_TRUE(HasLine(text, line)) << "missing line: " << (line) << "\nin:\n" << (text)

// The value of the sample that starts a line with `name` (labels included).
double Sample(const std::string& text, const std::string& name) {
  // The space after the name keeps a longer name with the same beginning from matching. The
  // position found is that of the newline in the padded text, which is also where the name starts
  // in `text` itself.
  size_t at = ("\n" + text).find("\n" + name + " ");
  // No sample checked here can be negative, so -1 fails the lower bounds below and keeps the
  // polling loop waiting.
  if (at == std::string::npos) return -1;
  // Skips the name and the space; strtod then stops by itself at the end of the line.
  return std::strtod(text.c_str() + at + name.size() + 1, nullptr);
}

// Log lines kept in memory and counted.
class CountingSink final : public logging::LogSink {
 public:
  void Write(std::string_view lines) override { bytes += lines.size(); }
  size_t bytes = 0;
};

// Runs the service in this process with one ServiceMetrics shared by the admission, both services
// and the server, so a test can make calls through the channel and read the counts directly.
// Members are built in the order declared and destroyed in reverse, so those passed to others come
// first, and the server goes before the services it was given.
class MetricsServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Set before the server starts, so that whatever the server logs while starting reaches the
    // sink as well.
    logging::SetSink(&sink_);
    // Port 0 takes any free port, so tests can run side by side; the number is read back for the
    // channel below.
    base::Result<std::unique_ptr<rpc::PortClaim>> claimed = rpc::ClaimPort("0");
    ASSERT_TRUE(claimed.ok()) << claimed.error();
    // Gets the same gRPC metrics as the two services, so calls to them and health checks end up in
    // one text.
    base::Result<std::unique_ptr<rpc::RunningServer>> started =
        rpc::StartServer(*claimed.value(),
                         {{&service_, modelservice::ModelClassificationService::service_full_name()},
                          {&grouping_, modelservice::ModelGroupingService::service_full_name()}},
                         calls_, nullptr, &metrics_.grpc());
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
    channel_ =
        grpc::CreateChannel("127.0.0.1:" + std::to_string(claimed.value()->port()), grpc::InsecureChannelCredentials());
  }

  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, and then there may be no server to
    // stop.
    if (server_ != nullptr) server_->Stop();
    // Comes after Stop, so lines logged while stopping still have a sink, and before sink_ is
    // destroyed, so the logger is not left with a dangling pointer.
    logging::SetSink(nullptr);
  }

  // Sends `body` as it is to the method on this test's server; the status.
  grpc::Status SendRaw(const std::string& method, const std::string& body) {
    // Bytes instead of a message object, because a generated stub could not send a request that
    // fails to parse.
    return integration::SendRaw(channel_, method, body);
  }

  CountingSink sink_;
  metrics::ServiceMetrics metrics_;
  const serving::CurrentHandler handler_{
      std::make_shared<const handlers::ModelClassificationHandler>(classifiers::NewModelClassifier(), false)};
  // The observer passed here is what makes the model_classification counts move.
  serving::CallAdmission admission_{2, metrics_.calls()};
  serving::CallPipeline pipeline_{handler_, admission_};
  rpc::RunningCalls calls_;
  rpc::ClassificationService service_{handler_, pipeline_, calls_, &metrics_.grpc()};
  rpc::GroupingService grouping_{handler_, pipeline_, calls_, &metrics_.grpc()};
  std::unique_ptr<rpc::RunningServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(MetricsServerTest, CallsAreCountedByMethodCodeAndOutcome) {
  // Both counts are read before the calls because the logger's total keeps running through the
  // process, while the sink starts from zero in every test. Only their growth can be compared.
  const uint64_t logBefore = logging::BytesWritten();
  const size_t sinkBefore = sink_.bytes;

  // An answered call of three models.
  modelservice::LoadedModelList three;
  for (const char* id : {"gpt-4o", "claude-3-5-sonnet-20241022", "gemini-1.5-pro"}) three.add_models()->set_id(id);
  EXPECT_TRUE(SendRaw("/modelservice.ModelClassificationService/ClassifyModels", three.SerializeAsString()).ok());
  // A field 1 that claims more bytes than follow: no LoadedModelList.
  EXPECT_EQ(SendRaw("/modelservice.ModelClassificationService/ClassifyModels", std::string("\x0a\x05"
                                                                                           "ab",
                                                                                           4))
                .error_code(),
            grpc::StatusCode::INTERNAL);
  // More empty models than any answer can hold, refused before any work.
  std::string tooMany;
  // Two bytes, field 1 with length 0, make one empty model. The length is given explicitly because
  // the string would otherwise end at the zero byte. The loop runs up to and including maxModels,
  // which makes one model too many.
  for (size_t i = 0; i <= handler_.Get()->maxModels(); ++i) tooMany += std::string("\x0a\x00", 2);
  EXPECT_EQ(SendRaw("/modelservice.ModelClassificationService/ClassifyModels", tooMany).error_code(),
            grpc::StatusCode::RESOURCE_EXHAUSTED);
  // A criteria call whose bytes are no ClassificationCriteria.
  EXPECT_EQ(SendRaw("/modelservice.ModelClassificationService/ClassifyModelsWithCriteria", "\xff").error_code(),
            grpc::StatusCode::INTERNAL);
  // A grouping of two models.
  modelservice::GroupModelsRequest two;
  for (const char* id : {"gpt-4o", "gemini-1.5-pro"}) two.add_models()->set_id(id);
  EXPECT_TRUE(SendRaw("/modelservice.ModelGroupingService/GroupModels", two.SerializeAsString()).ok());
  // Health checks of a known and an unknown name.
  auto health = grpc::health::v1::Health::NewStub(channel_);
  // The empty name asks about the server as a whole and succeeds; the other gives NOT_FOUND. The
  // results are checked through the counts below.
  for (const char* name : {"", "no.such.Service"}) {
    // A ClientContext serves a single call, so a new one is made for each name.
    grpc::ClientContext context;
    grpc::health::v1::HealthCheckRequest request;
    request.set_service(name);
    grpc::health::v1::HealthCheckResponse response;
    health->Check(&context, request, &response);
  }

  const std::string text = metrics_.Render();
  const std::string classify =
      "grpc_method=\"ClassifyModels\",grpc_service=\"modelservice.ModelClassificationService\",grpc_type=\"unary\"";
  // The three are the answered call, the truncated list and the oversized one, each ending under a
  // code of its own below.
  EXPECT_LINE(text, "grpc_server_started_total{" + classify + "} 3");
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"OK\"," + classify + "} 1");
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"Internal\"," + classify + "} 1");
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"ResourceExhausted\"," + classify + "} 1");
  EXPECT_LINE(text, "grpc_server_handling_seconds_count{" + classify + "} 3");
  // All three requests arrived as messages, even the one that could not be parsed, but only the
  // successful call sent an answer. A failed call ends with a status and no message.
  EXPECT_LINE(text, "grpc_server_msg_received_total{" + classify + "} 3");
  EXPECT_LINE(text, "grpc_server_msg_sent_total{" + classify + "} 1");
  const std::string criteria =
      "grpc_method=\"ClassifyModelsWithCriteria\",grpc_service=\"modelservice.ModelClassificationService\","
      "grpc_type=\"unary\"";
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"Internal\"," + criteria + "} 1");
  // Taken as client streams, counted as the unary calls they are.
  EXPECT_EQ(text.find("grpc_type=\"client_stream\""), std::string::npos) << text;
  const std::string group =
      "grpc_method=\"GroupModels\",grpc_service=\"modelservice.ModelGroupingService\",grpc_type=\"unary\"";
  EXPECT_LINE(text, "grpc_server_started_total{" + group + "} 1");
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"OK\"," + group + "} 1");
  EXPECT_LINE(text, "grpc_server_msg_received_total{" + group + "} 1");
  EXPECT_LINE(text, "grpc_server_msg_sent_total{" + group + "} 1");
  const std::string check = "grpc_method=\"Check\",grpc_service=\"grpc.health.v1.Health\",grpc_type=\"unary\"";
  EXPECT_LINE(text, "grpc_server_started_total{" + check + "} 2");
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"OK\"," + check + "} 1");
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"NotFound\"," + check + "} 1");
  EXPECT_LINE(text, "grpc_server_msg_sent_total{" + check + "} 1");

  // Three models classified plus two grouped, in two calls. The refused calls add nothing, not
  // even the one that carried more than maxModels.
  EXPECT_LINE(text, "model_classification_models_classified_total 5");
  EXPECT_LINE(text, "model_classification_models_per_call_count 2");
  EXPECT_LINE(text, "model_classification_models_per_call_sum 5");
  EXPECT_LINE(text, "model_classification_models_in_work 0");
  // The truncated list and the unreadable criteria. Clients see INTERNAL for both, yet the refusal
  // is counted as malformed.
  EXPECT_LINE(text, "model_classification_calls_refused_total{reason=\"malformed\"} 2");
  EXPECT_LINE(text, "model_classification_calls_refused_total{reason=\"too_large\"} 1");
  EXPECT_LINE(text, "model_classification_calls_refused_total{reason=\"cancelled\"} 0");

  // Every byte the calls logged, and nothing else.
  EXPECT_GT(sink_.bytes, sinkBefore);
  EXPECT_EQ(logging::BytesWritten() - logBefore, sink_.bytes - sinkBefore);
  // Holds as long as nothing is logged between the rendering above and this line, since the
  // logger's count is read anew here.
  EXPECT_EQ(Sample(text, "model_classification_log_bytes_total"), static_cast<double>(logging::BytesWritten()));

  // Loose lower bounds, as the real values vary: the server works with threads besides this one,
  // its sockets come on top of the three standard descriptors, and the process needs more than 1
  // MiB.
  EXPECT_GE(Sample(text, "process_threads"), 2);
  EXPECT_GT(Sample(text, "process_open_fds"), 3);
  EXPECT_GT(Sample(text, "process_resident_memory_bytes"), 1 << 20);
  EXPECT_GT(Sample(text, "process_cpu_seconds_total"), 0);
  const double now = static_cast<double>(std::time(nullptr));
  // One second of slack, because std::time gives whole seconds and the start time may have a
  // fraction.
  EXPECT_LE(Sample(text, "process_start_time_seconds"), now + 1);
  // Assumes the test process has been running for less than ten minutes. It would catch a start
  // time counted from boot instead of from the epoch.
  EXPECT_GT(Sample(text, "process_start_time_seconds"), now - 600);
}

// A stream its client gives up on still ends up handled, once.
TEST_F(MetricsServerTest, StreamCancelledByItsClientIsHandledOnce) {
  auto health = grpc::health::v1::Health::NewStub(channel_);
  {
    grpc::ClientContext context;
    grpc::health::v1::HealthCheckRequest request;
    auto watch = health->Watch(&context, request);
    grpc::health::v1::HealthCheckResponse update;
    // Waiting for the first update makes sure the call has reached its handler and one message was
    // sent. Cancelled earlier, it might not have been counted at all.
    ASSERT_TRUE(watch->Read(&update));
    context.TryCancel();
    EXPECT_EQ(watch->Finish().error_code(), grpc::StatusCode::CANCELLED);
  }
  const std::string watch = "grpc_method=\"Watch\",grpc_service=\"grpc.health.v1.Health\",grpc_type=\"server_stream\"";
  std::string text;
  // The client is done before the server has necessarily noticed, so the text is rendered until
  // the call shows as handled, for 100 rounds of 20 ms or about two seconds. The empty text gives
  // -1 at first, so at least one rendering is made.
  for (int i = 0; i < 100 && Sample(text, "grpc_server_handling_seconds_count{" + watch + "}") < 1; ++i) {
    std::this_thread::sleep_for(20ms);
    text = metrics_.Render();
  }
  EXPECT_LINE(text, "grpc_server_started_total{" + watch + "} 1");
  EXPECT_LINE(text, "grpc_server_handling_seconds_count{" + watch + "} 1");
  EXPECT_LINE(text, "grpc_server_msg_sent_total{" + watch + "} 1");
  // The label has the spelling "Canceled", with one l, unlike gRPC's own constant CANCELLED.
  EXPECT_LINE(text, "grpc_server_handled_total{grpc_code=\"Canceled\"," + watch + "} 1");
}

// Prometheus' own parser (python3-prometheus-client) reads the whole text,
// and sees each family with its type.
TEST_F(MetricsServerTest, TextIsReadByPrometheusParser) {
  auto health = grpc::health::v1::Health::NewStub(channel_);
  grpc::ClientContext context;
  grpc::health::v1::HealthCheckResponse response;
  ASSERT_TRUE(health->Check(&context, grpc::health::v1::HealthCheckRequest(), &response).ok());
  // This fixture serves no HTTP, so one request is recorded by hand to give the HTTP families a
  // sample.
  metrics_.ObserveHttpRequest("/metrics", 200, 0.001);

  const std::string path = testing::TempDir() + "metrics_server_test.prom";
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // script opens it.
  std::ofstream(path) << metrics_.Render();
  // The parser drops "_total" from the names of counter families, so http_requests_total is looked
  // up as http_requests. A missing family gives None as its type and is reported like a wrong one;
  // the script then exits with 1.
  const std::string script =
      "import sys\n"
      "from prometheus_client.parser import text_string_to_metric_families as parse\n"
      "types = {f.name: f.type for f in parse(open(sys.argv[1]).read())}\n"
      "want = {'grpc_server_started': 'counter', 'grpc_server_handled': 'counter',\n"
      "        'grpc_server_handling_seconds': 'histogram', 'grpc_server_msg_received': 'counter',\n"
      "        'grpc_server_msg_sent': 'counter', 'http_requests': 'counter',\n"
      "        'http_request_duration_seconds': 'histogram', 'model_classification_models_classified': 'counter',\n"
      "        'model_classification_models_per_call': 'histogram', 'model_classification_models_in_work': 'gauge',\n"
      "        'model_classification_calls_refused': 'counter', 'model_classification_log_bytes': 'counter',\n"
      "        'model_classification_build_info': 'gauge', 'process_cpu_seconds': 'counter',\n"
      "        'process_resident_memory_bytes': 'gauge', 'process_open_fds': 'gauge', 'process_threads': 'gauge',\n"
      "        'process_start_time_seconds': 'gauge'}\n"
      "wrong = {n: (types.get(n), t) for n, t in want.items() if types.get(n) != t}\n"
      "print(wrong or 'ok')\n"
      "sys.exit(1 if wrong else 0)\n";
  const std::string scriptPath = testing::TempDir() + "metrics_server_test.py";
  std::ofstream(scriptPath) << script;
  // Debian's interpreter, which has Debian's python3-prometheus-client.
  const std::string command = "/usr/bin/python3 " + scriptPath + " " + path + " 2>&1";
  // popen runs the command through a shell, so its "2>&1" brings a Python traceback into the
  // output as well.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  // The pipe is read to its end before pclose, so the script cannot block on a full pipe or lose
  // its output.
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  // pclose returns the wait status, which is 0 only when the script exited normally with 0. A
  // missing interpreter or parser module therefore fails the test too.
  EXPECT_EQ(pclose(pipe), 0) << output;
}

}  // namespace
