// The real service under load and bad input: many calls at once over several
// connections, malformed request bodies, and clients that stop reading their
// answers. Every loop is bounded in count and time, and only loopback is used.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "base/wire.h"
#include "models/proto/models.grpc.pb.h"
#include "service_helpers.h"
#include "slow_reader.h"

namespace integration {
namespace {

using namespace std::chrono_literals;
using google::protobuf::util::MessageDifferencer;
using modelservice::ClassifiedModelResponse;
using modelservice::LoadedModelList;
using modelservice::ModelClassificationService;

constexpr char kClassifyModels[] = "/modelservice.ModelClassificationService/ClassifyModels";

// Identifiers of every provider and kind, as providers list them.
constexpr const char* kIdentifiers[] = {
    "gpt-4o",
    "gpt-4o-mini",
    "o1-preview",
    "o3-mini",
    "gpt-3.5-turbo",
    "dall-e-3",
    "text-embedding-3-small",
    "claude-3-5-sonnet-20241022",
    "claude-3-opus",
    "claude-3-haiku",
    "claude-2.1",
    "gemini-2.0-flash-lite",
    "gemini-1.5-pro",
    "gemini-2.5-flash",
    "gemma-2-27b-it",
    "meta-llama/Llama-3.2-11B-Vision-Instruct",
    "llama-3.3-70b",
    "mistral-large-latest",
    "codestral-2501",
    "pixtral-12b-2409",
    "command-r-plus",
    "deepseek-chat",
    "my-finetune-v2",
    "imagen-3.0-generate-002",
    "qwen-2.5-72b-instruct",
};
constexpr const char* kProviders[] = {"openai", "OpenAI", "anthropic", "gemini", "google", "meta", "mistral", ""};

// `count` models; `variant` shifts which identifier and provider each gets,
// so that different variants give different answers.
LoadedModelList Request(int count, int variant) {
  LoadedModelList request;
  constexpr int kIds = sizeof(kIdentifiers) / sizeof(kIdentifiers[0]);
  constexpr int kProviderCount = sizeof(kProviders) / sizeof(kProviders[0]);
  for (int i = 0; i < count; ++i) {
    modelservice::Model* model = request.add_models();
    model->set_id(kIdentifiers[(i + variant) % kIds]);
    model->set_name(std::string(kIdentifiers[(i + variant) % kIds]) + " #" + std::to_string(i));
    model->set_provider(kProviders[(i * 3 + variant) % kProviderCount]);
    model->set_context_size(i % 3 == 0 ? 0 : 8192 * (i % 5));
    if (i % 7 == 0) (*model->mutable_metadata())["tier"] = std::to_string(i % 4);
  }
  return request;
}

grpc::Status Classify(ModelClassificationService::Stub& stub, const LoadedModelList& request,
                      ClassifiedModelResponse* response, std::chrono::seconds timeout = 30s) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + timeout);
  return stub.ClassifyModels(&context, request, response);
}

// A channel with a connection of its own: channels with equal arguments
// otherwise share one connection.
std::shared_ptr<grpc::Channel> ConnectAlone(int port, int index) {
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  arguments.SetInt("test.channel_index", index);
  arguments.SetMaxReceiveMessageSize(-1);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), arguments);
}

class RobustnessTest : public SharedServiceTest {
 protected:
  // A normal call succeeds: the service is still serving.
  static void ExpectStillServing() {
    auto stub = ModelClassificationService::NewStub(Connect(port_));
    ClassifiedModelResponse response;
    grpc::Status status = Classify(*stub, Request(5, 0), &response, 10s);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.available_properties_size(), 5);
    EXPECT_TRUE(service_->Running());
  }
};

// 1 000 calls in flight at once over eight connections, four different
// requests among them: every answer must equal the one the same request got
// on its own, so no call sees another's data.
TEST_F(RobustnessTest, ThousandConcurrentCallsAnswerAsSequentialOnes) {
  constexpr int kCalls = 1000;
  constexpr int kChannels = 8;
  constexpr int kVariants = 4;

  auto sequentialStub = ModelClassificationService::NewStub(Connect(port_));
  std::vector<LoadedModelList> requests;
  std::vector<ClassifiedModelResponse> expected(kVariants);
  for (int v = 0; v < kVariants; ++v) {
    requests.push_back(Request(50, v));
    grpc::Status status = Classify(*sequentialStub, requests[v], &expected[v]);
    ASSERT_TRUE(status.ok()) << status.error_message();
    ASSERT_GT(expected[v].hierarchical_groups_size(), 0);
  }
  ASSERT_FALSE(MessageDifferencer::Equals(expected[0], expected[1])) << "variants must differ";

  std::vector<std::unique_ptr<ModelClassificationService::Stub>> stubs;
  for (int c = 0; c < kChannels; ++c) stubs.push_back(ModelClassificationService::NewStub(ConnectAlone(port_, c)));

  struct Call {
    grpc::ClientContext context;
    ClassifiedModelResponse response;
    grpc::Status status;
  };
  std::vector<Call> calls(kCalls);
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  for (int i = 0; i < kCalls; ++i) {
    Call& call = calls[i];
    call.context.set_deadline(std::chrono::system_clock::now() + 120s);
    stubs[i % kChannels]->async()->ClassifyModels(&call.context, &requests[i % kVariants], &call.response,
                                                  [&, i](grpc::Status status) {
                                                    std::lock_guard<std::mutex> lock(mu);
                                                    calls[i].status = std::move(status);
                                                    ++done;
                                                    cv.notify_all();
                                                  });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 150s, [&] { return done == kCalls; })) << done << " of " << kCalls << " done";
  }

  int failed = 0;
  int different = 0;
  for (int i = 0; i < kCalls; ++i) {
    if (!calls[i].status.ok()) {
      if (failed++ == 0) ADD_FAILURE() << "call " << i << ": " << calls[i].status.error_message();
    } else if (!MessageDifferencer::Equals(calls[i].response, expected[i % kVariants])) {
      if (different++ == 0) ADD_FAILURE() << "call " << i << " answered differently";
    }
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(different, 0);
}

std::string Varint(uint64_t value) {
  std::string bytes;
  base::wire::AppendVarint(value, bytes);
  return bytes;
}

// A length-delimited field.
std::string Field(int number, const std::string& payload) {
  std::string bytes = Varint(base::wire::MakeTag(number, base::wire::WireType::kLengthDelimited));
  base::wire::AppendLengthDelimited(payload, bytes);
  return bytes;
}

std::string RandomBytes(uint32_t seed, size_t size) {
  std::mt19937 generator(seed);
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Bodies that do not decode are refused by the gRPC runtime before the
// service sees them; each is answered at once with an error, and the
// service goes on serving.
TEST_F(RobustnessTest, MalformedBodiesAreRefusedAndServingGoesOn) {
  const std::string valid = Request(50, 0).SerializeAsString();
  const std::string model = Field(1, "gpt-4o") + Field(5, "openai");
  struct Case {
    std::string id;
    std::string body;
  };
  std::vector<Case> cases = {
      {"truncated in the middle", valid.substr(0, valid.size() / 2)},
      {"truncated by one byte", valid.substr(0, valid.size() - 1)},
      {"invalid UTF-8 in an identifier", Field(1, Field(1, "gpt-\xff\xfe") + Field(5, "openai"))},
      {"invalid UTF-8 in a metadata key", Field(1, model + Field(20, Field(1, "\xc3\x28") + Field(2, "v")))},
      {"UTF-8 encoded surrogate in a provider", Field(1, Field(5, "\xed\xa0\x80"))},
      {"absurd length prefix", Varint(1 << 3 | 2) + Varint(0xFFFFFFFFull) + model},
      {"length beyond the body", Varint(1 << 3 | 2) + Varint(1000) + model},
      {"negative length", Varint(1 << 3 | 2) + Varint(0xFFFFFFFFFFFFFFFFull) + model},
      {"wire type 7", Varint(1 << 3 | 7) + model},
      {"wire type 6 inside a model", Field(1, Varint(2 << 3 | 6) + "x")},
      {"end group without start", Varint(1 << 3 | 4)},
      {"start group without end", Varint(1 << 3 | 3) + Varint(2 << 3 | 0) + Varint(1)},
      {"field number zero", Varint(0 << 3 | 0) + Varint(1)},
      {"unterminated varint", Varint(3 << 3 | 0) + std::string(11, '\xff')},
  };
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    cases.push_back({"random bytes " + std::to_string(seed), RandomBytes(seed, 64 << seed)});
  }

  const std::shared_ptr<grpc::Channel> channel = Connect(port_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    LoadedModelList parsed;
    {
      google::protobuf::LogSilencer quiet;  // the parser would log each invalid UTF-8 text
      ASSERT_FALSE(parsed.ParseFromString(c.body)) << "the body decodes, so the case tests nothing";
    }
    const auto start = std::chrono::steady_clock::now();
    grpc::Status status = SendRaw(channel, kClassifyModels, c.body);
    EXPECT_EQ(status.error_code(), grpc::INTERNAL) << status.error_message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  ExpectStillServing();
}

// A wire type that is valid but not the field's own makes the field an
// unknown one: the body decodes and the call is served, without that model.
TEST_F(RobustnessTest, FieldOfTheWrongWireTypeIsSkipped) {
  const std::string body = Varint(1 << 3 | 0) + Varint(42) + Field(1, Field(1, "gpt-4o") + Field(5, "openai"));
  std::string bytes;
  grpc::Status status = SendRaw(Connect(port_), kClassifyModels, body, &bytes);
  ASSERT_TRUE(status.ok()) << status.error_message();
  ClassifiedModelResponse response;
  ASSERT_TRUE(response.ParseFromString(bytes));
  ASSERT_EQ(response.hierarchical_groups_size(), 1);
  EXPECT_EQ(response.hierarchical_groups(0).group_value(), "openai");
}

// Clients that stop reading a large answer hold the server's send of that
// answer (HTTP/2 flow control lets it send only the first 64 KiB), but not
// the calls of other clients.
TEST_F(RobustnessTest, ClientsThatStopReadingDoNotStallOthers) {
  constexpr int kSlowReaders = 3;
  // Small to send, large to answer: each model comes back with its
  // classification added.
  LoadedModelList large;
  for (int i = 0; i < 3000; ++i) large.add_models()->set_id("gpt-4o");
  const std::string body = large.SerializeAsString();
  ASSERT_LT(body.size(), SlowReader::kWindow - 5) << "the request must fit the server's initial window";

  std::vector<std::unique_ptr<SlowReader>> readers;
  for (int i = 0; i < kSlowReaders; ++i) {
    readers.push_back(std::make_unique<SlowReader>(port_, kClassifyModels, body));
    ASSERT_TRUE(readers.back()->connected());
  }
  // Each reader gets the first window of its answer, then nothing more.
  for (auto& reader : readers) {
    for (int i = 0; i < 100 && reader->answerBytes() < SlowReader::kWindow - 1024; ++i) {
      ASSERT_TRUE(reader->ReadFor(100ms));
    }
    EXPECT_GE(reader->answerBytes(), SlowReader::kWindow - 1024);
  }

  // Other clients meanwhile: many calls, all answered promptly.
  auto stub = ModelClassificationService::NewStub(Connect(port_));
  const LoadedModelList request = Request(50, 1);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<grpc::Status>> others;
  for (int i = 0; i < 40; ++i) {
    others.push_back(std::async(std::launch::async, [&] {
      ClassifiedModelResponse response;
      return Classify(*stub, request, &response, 20s);
    }));
  }
  for (auto& other : others) {
    grpc::Status status = other.get();
    EXPECT_TRUE(status.ok()) << status.error_message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // The slow answers are still held: no more than the window, no trailers.
  for (auto& reader : readers) {
    ASSERT_TRUE(reader->ReadFor(200ms));
    EXPECT_LE(reader->answerBytes(), SlowReader::kWindow);
    EXPECT_FALSE(reader->finished()) << "the answer went out whole: the test held nothing";
  }
  readers.clear();  // hanging up ends the held calls
  ExpectStillServing();
}

// The stop waits for running calls, but only for its grace: a client that
// never reads its large answer holds its call until then, and is cut off
// after it, so that the process still exits 0 in time. Calls that begin
// meanwhile are refused.
TEST(StopGraceTest, ClientThatNeverReadsHoldsTheStopOnlyForTheGrace) {
  constexpr auto kGrace = 2s;
  const int port = FreePort();
  auto service = StartService(port, {"-port", std::to_string(port), "-stop-grace", "2s"});
  LoadedModelList large;
  for (int i = 0; i < 3000; ++i) large.add_models()->set_id("gpt-4o");
  SlowReader reader(port, kClassifyModels, large.SerializeAsString());
  ASSERT_TRUE(reader.connected());
  for (int i = 0; i < 100 && reader.answerBytes() < SlowReader::kWindow - 1024; ++i) ASSERT_TRUE(reader.ReadFor(100ms));
  ASSERT_GE(reader.answerBytes(), SlowReader::kWindow - 1024) << "the answer did not start";

  const auto signalled = std::chrono::steady_clock::now();
  service->Signal(SIGTERM);
  ASSERT_TRUE(service->err().WaitFor("Shutting down gRPC server...", 1s));
  // While the stop waits, calls that begin are refused, whichever service.
  // The log line comes just before the faces stop taking calls, so a call
  // may still slip in right after it on a loaded machine: wait for the first
  // refusal before checking both services.
  std::shared_ptr<grpc::Channel> late = Connect(port);
  const auto lateCall = [&](const char* method) {
    return SendRaw(late, method, large.SerializeAsString(), nullptr, 1s);
  };
  for (int i = 0; i < 50 && lateCall(kClassifyModels).ok(); ++i) std::this_thread::sleep_for(20ms);
  for (const char* method : {kClassifyModels, "/modelservice.ModelGroupingService/GroupModels"}) {
    SCOPED_TRACE(method);
    const grpc::Status refused = lateCall(method);
    EXPECT_EQ(refused.error_code(), grpc::UNAVAILABLE) << refused.error_message();
    EXPECT_EQ(refused.error_message(), "server is stopping");
  }
  // The reader stays a live client (it answers pings) for as long as the
  // service runs.
  while (service->Running() && std::chrono::steady_clock::now() - signalled < kGrace + 10s) reader.ReadFor(50ms);
  const auto took = std::chrono::steady_clock::now() - signalled;
  printf("the stop with a %lld ms grace took %lld ms\n", static_cast<long long>(kGrace / 1ms),
         static_cast<long long>(took / 1ms));
  EXPECT_EQ(service->WaitExit(1s), 0);
  EXPECT_GE(took, kGrace - 100ms) << "the call was cut off before its grace";
  EXPECT_LT(took, kGrace + 5s);
  // Cut off, not answered: no more than the window ever left.
  EXPECT_LE(reader.answerBytes(), SlowReader::kWindow) << "the answer went out whole: the test held nothing";
}

}  // namespace
}  // namespace integration
