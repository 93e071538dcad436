// Whole-call cost of ClassifyModels, in process and over the wire.
//
//   BM_DecodeEncodeFloor      decoding the request and encoding the answer as
//                             messages, nothing else: what any
//                             implementation pays at least.
//   BM_ClassifyModels         the server's path: the serialized request in,
//                             the serialized answer out, log lines into a
//                             sink that drops them; compare with the floor.
//   BM_ClassifyModelsMessages the embedding path: a parsed request in, the
//                             answer as messages out.
//   BM_ClassifyModelsOverTheWire
//                             real gRPC calls on loopback to the service
//                             binary in a child process, its log going to
//                             /dev/null; server_models_per_cpu_s is models
//                             per CPU-second of that process.
//
// Every in-process benchmark reports allocations per call (operator new)
// and page faults per call.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <grpcpp/grpcpp.h>

#include "classifiers/classifier.h"
#include "handlers/classification_handler.h"
#include "knowledge/knowledge.h"
#include "logging/logger.h"
#include "models/message_limits.h"
#include "models/proto/models.grpc.pb.h"
#include "tests/fixtures/model_mix.h"

namespace {
std::atomic<int64_t> allocations{0};
}  // namespace

// Counts every allocation of the process; the benchmarks read the count
// around their loops. (GCC takes the free() in these replacements for a
// mismatch with the new they pair with.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// Drops every batch of lines after it has been made; counts the lines.
class NullSink : public logging::LogSink {
 public:
  void Write(std::string_view lines) override {
    for (const char *p = lines.data(), *end = p + lines.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p) {
      ++this->lines;
    }
  }
  int64_t lines = 0;
};

// The shipped knowledge, for the calls that measure its cost.
std::shared_ptr<const knowledge::Knowledge> BuiltinKnowledge() {
  auto loaded = knowledge::Knowledge::LoadNamed({"builtin"});
  if (!loaded.ok()) std::abort();  // the shipped files are checked by the tests
  return loaded.value();
}

struct Fixture {
  Fixture(int models, bool withKnowledge)
      : handler(classifiers::NewModelClassifier(withKnowledge ? BuiltinKnowledge() : nullptr), false, &sink) {
    requestBytes = fixtures::RealisticModels(models).SerializeAsString();
    modelservice::LoadedModelList request;
    request.ParseFromString(requestBytes);
    handler.ClassifyModels(request, &answer);
  }

  NullSink sink;
  handlers::ModelClassificationHandler handler;
  std::string requestBytes;
  modelservice::ClassifiedModelResponse answer;
};

// The fixture of `models` models, with the shipped knowledge or without.
Fixture& Shared(int models, bool withKnowledge = false) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Fixture>> fixtures;
  auto& fixture = fixtures[{models, withKnowledge}];
  if (!fixture) fixture = std::make_unique<Fixture>(models, withKnowledge);
  return *fixture;
}

// Minor and major page faults of this process so far.
int64_t PageFaults() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Runs `call(fixture, out)` once per iteration, on the shared fixture of
// state.range(0) models (with the shipped knowledge when `withKnowledge`),
// and reports what one call cost: allocations, page
// faults and log lines. A false return ends the run; the call has said why.
template <typename Call>
void MeasureCalls(benchmark::State& state, Call call, bool withKnowledge = false) {
  Fixture& fixture = Shared(static_cast<int>(state.range(0)), withKnowledge);
  std::string out;
  const int64_t allocationsBefore = allocations.load();
  const int64_t faultsBefore = PageFaults();
  const int64_t linesBefore = fixture.sink.lines;
  for (auto _ : state) {
    if (!call(fixture, out)) break;
    benchmark::DoNotOptimize(out.data());
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["page_faults_per_call"] = static_cast<double>(PageFaults() - faultsBefore) / calls;
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["request_bytes"] = static_cast<double>(fixture.requestBytes.size());
  state.counters["answer_bytes"] = static_cast<double>(fixture.answer.ByteSizeLong());
  state.counters["allocs_per_call"] = static_cast<double>(allocations.load() - allocationsBefore) / calls;
  state.counters["log_lines_per_call"] = static_cast<double>(fixture.sink.lines - linesBefore) / calls;
}

// What decoding the request and encoding the answer cost alone.
void BM_DecodeEncodeFloor(benchmark::State& state) {
  MeasureCalls(state, [](Fixture& fixture, std::string& out) {
    modelservice::LoadedModelList request;
    request.ParseFromString(fixture.requestBytes);
    fixture.answer.SerializeToString(&out);
    return true;
  });
}
BENCHMARK(BM_DecodeEncodeFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ClassifyModels(benchmark::State& state) {
  MeasureCalls(
      state,
      [&state](Fixture& fixture, std::string& out) {
        // The fixture outlives the answer: no copy of the request, as on the server.
        std::unique_ptr<handlers::SerializedAnswer> answer =
            fixture.handler.ClassifyModels(handlers::RequestBytes(fixture.requestBytes, nullptr), {});
        // Like SerializeToString in the floor: one buffer of the answer's size.
        out.resize(answer->size());
        google::protobuf::io::ArrayOutputStream stream(out.data(), static_cast<int>(out.size()));
        if (answer->code() != handlers::CallCode::kOk || !answer->WriteTo(&stream)) {
          state.SkipWithError(answer->error().c_str());
          return false;
        }
        return true;
      },
      state.range(1) == 1);
}
// The second argument loads the shipped knowledge beside the rules.
BENCHMARK(BM_ClassifyModels)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->ArgNames({"models", "knowledge"})
    ->Unit(benchmark::kMillisecond);

// The same call on messages, as the library's message API makes it.
void BM_ClassifyModelsMessages(benchmark::State& state) {
  MeasureCalls(state, [](Fixture& fixture, std::string& out) {
    modelservice::LoadedModelList request;
    request.ParseFromString(fixture.requestBytes);
    modelservice::ClassifiedModelResponse response;
    fixture.handler.ClassifyModels(request, &response);
    response.SerializeToString(&out);
    return true;
  });
}
BENCHMARK(BM_ClassifyModelsMessages)->Arg(10000)->Unit(benchmark::kMillisecond);

// A loopback port that nothing listens on right now.
int FreePort() {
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
    const char* override = std::getenv("MODEL_SERVICE_BINARY");
    std::string binary = override != nullptr ? override : SERVICE_BINARY;
    std::string flag = "-port", value = std::to_string(port);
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
  Fixture& fixture = Shared(static_cast<int>(state.range(0)));
  const int port = FreePort();
  ServiceProcess service(port);
  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(static_cast<int>(models::kMaxMessageBytes));
  arguments.SetMaxSendMessageSize(static_cast<int>(models::kMaxMessageBytes));
  auto channel =
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), arguments);
  if (!service.started() || !channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(20))) {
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
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["server_cpu_ms_per_call"] = 1000 * serverCpu / static_cast<double>(state.iterations());
  state.counters["server_models_per_cpu_s"] =
      serverCpu > 0 ? static_cast<double>(state.iterations() * state.range(0)) / serverCpu : 0;
}
BENCHMARK(BM_ClassifyModelsOverTheWire)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

// The fixtures are built before any benchmark runs, so that a profiler that
// counts from the first benchmark on sees only the calls measured.
int main(int argc, char** argv) {
  for (int models : {1000, 10000}) Shared(models);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
