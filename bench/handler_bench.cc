// Whole-call speed of ClassifyModels for a realistic request of 10 000 models.
//
//   BM_DecodeEncodeFloor        decoding the request and encoding the answer,
//                               nothing else: what any implementation pays.
//   BM_ClassifyModelsInProcess  decoding, the handler's call (conversion,
//                               enhancement, ordering, tree, log lines into a
//                               null sink) and encoding; compare with the floor.
//   ...Arena variants           the same two with request and answer on a
//                               protobuf arena.
//   BM_ClassifyModelsOverTheWire
//                               real gRPC calls on loopback to the service
//                               binary in a child process, its log going to
//                               /dev/null; the counter server_models_per_cpu_s
//                               is models per CPU-second of that process.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "classifiers/classifier.h"
#include "handlers/classification_handler.h"
#include "logging/logger.h"

namespace {

constexpr int kModels = 10000;
constexpr int kMaxMessage = 52428800;

// Drops every line after it has been formatted; counts them.
class NullSink : public logging::LogSink {
 public:
  void Write(std::string_view line) override {
    benchmark::DoNotOptimize(line.data());
    ++lines;
  }
  int64_t lines = 0;
};


struct Sample {
  const char* id;
  const char* name;
  const char* provider;  // As clients write it.
  int32_t contextSize;
};

// Models as clients list them: catalogue identifiers of the big providers,
// open-weight models behind routers, embeddings, image models and unknowns,
// with provider texts in the spellings clients use.
const Sample kSamples[] = {
    {"gpt-4o", "GPT-4o", "openai", 128000},
    {"gpt-4o-2024-08-06", "GPT-4o (2024-08-06)", "OpenAI", 128000},
    {"gpt-4o-mini", "GPT-4o mini", "openai", 128000},
    {"chatgpt-4o-latest", "ChatGPT-4o", "openai", 0},
    {"gpt-4-turbo", "GPT-4 Turbo", "openai", 128000},
    {"gpt-4.5-preview", "GPT-4.5 Preview", "openai", 0},
    {"gpt-3.5-turbo", "GPT-3.5 Turbo", "OpenAI", 16385},
    {"o1", "o1", "openai", 200000},
    {"o1-mini", "o1-mini", "openai", 128000},
    {"o3-mini", "o3-mini", "openai", 200000},
    {"text-embedding-3-large", "Text Embedding 3 Large", "openai", 8191},
    {"dall-e-3", "DALL·E 3", "openai", 0},
    {"whisper-1", "Whisper", "openai", 0},
    {"claude-3-5-sonnet-20241022", "Claude 3.5 Sonnet", "anthropic", 200000},
    {"claude-3-7-sonnet-latest", "Claude 3.7 Sonnet", "Anthropic", 200000},
    {"claude-3-opus-20240229", "Claude 3 Opus", "anthropic", 200000},
    {"claude-3-haiku-20240307", "Claude 3 Haiku", "anthropic", 200000},
    {"claude-2.1", "Claude 2.1", "anthropic", 100000},
    {"gemini-2.5-pro", "Gemini 2.5 Pro", "gemini", 0},
    {"gemini-2.0-flash", "Gemini 2.0 Flash", "google", 0},
    {"gemini-2.0-flash-lite", "Gemini 2.0 Flash-Lite", "gemini", 0},
    {"gemini-1.5-pro-latest", "Gemini 1.5 Pro", "gemini", 0},
    {"gemini-1.5-flash-8b", "Gemini 1.5 Flash-8B", "Google", 1000000},
    {"gemini-2.0-flash-thinking-exp", "Gemini 2.0 Flash Thinking", "gemini", 0},
    {"gemma-3-27b-it", "Gemma 3 27B", "google", 8192},
    {"text-embedding-004", "Text Embedding 004", "gemini", 2048},
    {"meta-llama/llama-3.3-70b-instruct", "Llama 3.3 70B Instruct", "openrouter", 131072},
    {"llama-3.2-90b-vision-preview", "Llama 3.2 90B Vision", "meta", 8192},
    {"mistral-large-latest", "Mistral Large", "mistral", 131072},
    {"mistralai/mixtral-8x22b-instruct", "Mixtral 8x22B", "openrouter", 65536},
    {"codestral-2501", "Codestral", "Mistral", 256000},
    {"command-r-plus-08-2024", "Command R+", "cohere", 128000},
    {"deepseek/deepseek-r1", "DeepSeek R1", "openrouter", 163840},
    {"qwen/qwen-2.5-72b-instruct", "Qwen 2.5 72B", "openrouter", 32768},
    {"stable-diffusion-3.5-large", "Stable Diffusion 3.5", "stability", 0},
    {"my-company-finetune-v3", "Internal fine-tune", "", 4096},
};

// kModels models cycling through the samples; every pass gets its own dated
// suffix so that identifiers, names and versions vary like real listings.
modelservice::LoadedModelList RealisticRequest() {
  modelservice::LoadedModelList request;
  constexpr int kSampleCount = sizeof(kSamples) / sizeof(kSamples[0]);
  for (int i = 0; i < kModels; ++i) {
    const Sample& sample = kSamples[i % kSampleCount];
    const int pass = i / kSampleCount;
    modelservice::Model* model = request.add_models();
    const std::string suffix = pass == 0 ? "" : "-v" + std::to_string(pass);
    model->set_id(sample.id + suffix);
    model->set_name(sample.name + suffix);
    model->set_provider(sample.provider);
    model->set_context_size(sample.contextSize);
    model->set_max_tokens(sample.contextSize / 8);
    model->set_description(std::string("Listed model ") + sample.name);
    model->set_cost_per_token(0.000001 * (1 + i % 7));
    if (i % 3 == 0) model->add_capabilities("chat");
    if (i % 5 == 0) (*model->mutable_metadata())["owned_by"] = sample.provider;
    if (i % 50 == 0) (*model->mutable_metadata())["deprecated"] = "true";
  }
  request.set_default_provider("openai");
  request.set_default_model("gpt-4o");
  return request;
}

struct Fixture {
  Fixture() : handler(classifiers::NewModelClassifier(), false) {
    requestBytes = RealisticRequest().SerializeAsString();
    modelservice::LoadedModelList request;
    request.ParseFromString(requestBytes);
    NullSink sink;
    logging::SetSink(&sink);
    handlers::CallContext context;
    handler.ClassifyModels(context, request, &answer);
    logging::SetSink(nullptr);
  }

  handlers::ModelClassificationHandler handler;
  std::string requestBytes;
  modelservice::ClassifiedModelResponse answer;
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void reportSizes(benchmark::State& state, const Fixture& fixture) {
  state.SetItemsProcessed(state.iterations() * kModels);
  state.counters["request_bytes"] = static_cast<double>(fixture.requestBytes.size());
  state.counters["answer_bytes"] = static_cast<double>(fixture.answer.ByteSizeLong());
}

void BM_DecodeEncodeFloor(benchmark::State& state) {
  Fixture& fixture = Shared();
  std::string out;
  for (auto _ : state) {
    modelservice::LoadedModelList request;
    request.ParseFromString(fixture.requestBytes);
    fixture.answer.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  reportSizes(state, fixture);
}
BENCHMARK(BM_DecodeEncodeFloor)->Unit(benchmark::kMillisecond);

void BM_ClassifyModelsInProcess(benchmark::State& state) {
  Fixture& fixture = Shared();
  NullSink sink;
  logging::SetSink(&sink);
  std::string out;
  for (auto _ : state) {
    modelservice::LoadedModelList request;
    request.ParseFromString(fixture.requestBytes);
    handlers::CallContext context;
    modelservice::ClassifiedModelResponse response;
    fixture.handler.ClassifyModels(context, request, &response);
    response.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  logging::SetSink(nullptr);
  reportSizes(state, fixture);
  state.counters["log_lines_per_call"] = static_cast<double>(sink.lines) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClassifyModelsInProcess)->Unit(benchmark::kMillisecond);

// The same two measurements with request and answer on a protobuf arena, as
// an embedding program (or gRPC's callback API with a message allocator) can
// arrange: the answer's many small texts then cost no separate malloc/free.
void BM_DecodeEncodeFloorArena(benchmark::State& state) {
  Fixture& fixture = Shared();
  std::string out;
  for (auto _ : state) {
    google::protobuf::Arena arena;
    auto* request = google::protobuf::Arena::CreateMessage<modelservice::LoadedModelList>(&arena);
    request->ParseFromString(fixture.requestBytes);
    fixture.answer.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  reportSizes(state, fixture);
}
BENCHMARK(BM_DecodeEncodeFloorArena)->Unit(benchmark::kMillisecond);

void BM_ClassifyModelsInProcessArena(benchmark::State& state) {
  Fixture& fixture = Shared();
  NullSink sink;
  logging::SetSink(&sink);
  std::string out;
  for (auto _ : state) {
    google::protobuf::Arena arena;
    auto* request = google::protobuf::Arena::CreateMessage<modelservice::LoadedModelList>(&arena);
    request->ParseFromString(fixture.requestBytes);
    handlers::CallContext context;
    auto* response = google::protobuf::Arena::CreateMessage<modelservice::ClassifiedModelResponse>(&arena);
    fixture.handler.ClassifyModels(context, *request, response);
    response->SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  logging::SetSink(nullptr);
  reportSizes(state, fixture);
}
BENCHMARK(BM_ClassifyModelsInProcessArena)->Unit(benchmark::kMillisecond);

// A loopback port that nothing listens on right now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// The service binary as a child process, standard output and error (the log)
// going to /dev/null, stopped with SIGTERM.
class ServiceProcess {
 public:
  explicit ServiceProcess(int port) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string binary = SERVICE_BINARY, flag = "-port", value = std::to_string(port);
    char* argv[] = {binary.data(), flag.data(), value.data(), nullptr};
    // PORT would override -port; leave it out.
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "PORT=", 5) != 0) environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environment.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServiceProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

  // User plus system CPU time consumed so far, in seconds.
  double cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // After the command name: state is field 3, utime 14 and stime 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
      if (number >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = -1;
};

void BM_ClassifyModelsOverTheWire(benchmark::State& state) {
  Fixture& fixture = Shared();
  const int port = freePort();
  ServiceProcess service(port);
  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(kMaxMessage);
  arguments.SetMaxSendMessageSize(kMaxMessage);
  auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(),
                                           arguments);
  if (!service.started() ||
      !channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(20))) {
    state.SkipWithError("the service binary did not start");
    return;
  }
  auto stub = modelservice::ModelClassificationService::NewStub(channel);
  modelservice::LoadedModelList request;
  request.ParseFromString(fixture.requestBytes);
  const double cpuBefore = service.cpuSeconds();
  for (auto _ : state) {
    grpc::ClientContext context;
    modelservice::ClassifiedModelResponse response;
    grpc::Status status = stub->ClassifyModels(&context, request, &response);
    if (!status.ok()) {
      state.SkipWithError(status.error_message().c_str());
      break;
    }
    benchmark::DoNotOptimize(response.hierarchical_groups_size());
  }
  const double serverCpu = service.cpuSeconds() - cpuBefore;
  reportSizes(state, fixture);
  state.counters["server_cpu_ms_per_call"] = 1000 * serverCpu / static_cast<double>(state.iterations());
  state.counters["server_models_per_cpu_s"] =
      serverCpu > 0 ? static_cast<double>(state.iterations()) * kModels / serverCpu : 0;
}
BENCHMARK(BM_ClassifyModelsOverTheWire)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
