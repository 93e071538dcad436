// Whole-call cost of ClassifyModels, in process and over the wire.
//
//   BM_DecodeEncodeFloor      decoding the request and encoding the answer as
//                             messages, nothing else: what any
//                             implementation pays at least.
//   BM_ClassifyModels         the server's path: the serialized request in,
//                             the serialized answer out, log lines into a
//                             sink that drops them; compare with the floor.
//   BM_ClassifyModelsCountingUnknown
//                             the server's path as the service runs it: the
//                             models it does not know counted and listed.
//   BM_ClassifyModelsWithKnowledge
//                             the same with knowledge beside the rules: the
//                             files BENCH_KNOWLEDGE names, as -knowledge
//                             takes them, separated by commas ("builtin"
//                             when unset).
//   BM_ClassifyModelsMessages the embedding path: a parsed request in, the
//                             answer as messages out.
//   BM_CurrentHandlerGet      what taking the handler in force costs a call,
//                             on one thread and on four at once.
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
#include <cstdio>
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
#include "serving/current_handler.h"
#include "serving/unknown_model_tally.h"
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

struct Fixture {
  explicit Fixture(int models, std::shared_ptr<const knowledge::Knowledge> known = nullptr)
      : handler(classifiers::NewModelClassifier(std::move(known)), false, &sink) {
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

// The knowledge of BENCH_KNOWLEDGE; exits when it cannot be loaded.
std::shared_ptr<const knowledge::Knowledge> BenchKnowledge() {
  const char* named = std::getenv("BENCH_KNOWLEDGE");
  std::vector<std::string> names;
  std::stringstream list(named != nullptr && named[0] != '\0' ? named : "builtin");
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  base::Result<std::shared_ptr<const knowledge::Knowledge>> loaded = knowledge::Knowledge::LoadNamed(names);
  if (!loaded.ok()) {
    fprintf(stderr, "BENCH_KNOWLEDGE: %s\n", loaded.error().c_str());
    std::exit(1);
  }
  return std::move(loaded).value();
}

Fixture& Shared(int models, bool withKnowledge = false) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Fixture>> fixtures;
  auto& fixture = fixtures[{models, withKnowledge}];
  if (!fixture) fixture = std::make_unique<Fixture>(models, withKnowledge ? BenchKnowledge() : nullptr);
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

// One serialized call under `control`, its answer written into `out`.
bool ClassifySerialized(benchmark::State& state, Fixture& fixture, const handlers::CallControl& control,
                        std::string& out) {
  // The fixture outlives the answer: no copy of the request, as on the server.
  std::unique_ptr<handlers::SerializedAnswer> answer =
      fixture.handler.ClassifyModels(handlers::RequestBytes(fixture.requestBytes, nullptr), control);
  // Like SerializeToString in the floor: one buffer of the answer's size.
  out.resize(answer->size());
  google::protobuf::io::ArrayOutputStream stream(out.data(), static_cast<int>(out.size()));
  if (answer->code() != models::CallCode::kOk || !answer->WriteTo(&stream)) {
    state.SkipWithError(answer->error().c_str());
    return false;
  }
  return true;
}

void BM_ClassifyModels(benchmark::State& state) {
  MeasureCalls(state,
               [&state](Fixture& fixture, std::string& out) { return ClassifySerialized(state, fixture, {}, out); });
}
BENCHMARK(BM_ClassifyModels)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ClassifyModelsCountingUnknown(benchmark::State& state) {
  serving::UnknownModelTally tally;
  handlers::CallControl control;
  control.unknown = &tally;
  MeasureCalls(state,
               [&](Fixture& fixture, std::string& out) { return ClassifySerialized(state, fixture, control, out); });
  state.counters["unknown_per_call"] =
      static_cast<double>(tally.otherProvider() + tally.withoutContext()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClassifyModelsCountingUnknown)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ClassifyModelsWithKnowledge(benchmark::State& state) {
  serving::UnknownModelTally tally;
  handlers::CallControl control;
  control.unknown = &tally;
  MeasureCalls(
      state, [&](Fixture& fixture, std::string& out) { return ClassifySerialized(state, fixture, control, out); },
      /*withKnowledge=*/true);
  state.counters["unknown_per_call"] =
      static_cast<double>(tally.otherProvider() + tally.withoutContext()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClassifyModelsWithKnowledge)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CurrentHandlerGet(benchmark::State& state) {
  static serving::CurrentHandler current(
      std::make_shared<const handlers::ModelClassificationHandler>(classifiers::NewModelClassifier(), false, nullptr));
  for (auto _ : state) {
    serving::HandlerPtr handler = current.Get();
    benchmark::DoNotOptimize(handler.get());
  }
}
BENCHMARK(BM_CurrentHandlerGet)->Threads(1)->Threads(4);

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
