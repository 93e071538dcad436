// A load generator and checker for the service, called directly or through a
// balancer. Used by the cluster tests and for sizing replicas.
//
//   load_client -target host:port [-reference host:port] [-calls N]
//               [-concurrency C] [-models M]
//       Sends N ClassifyModels calls of the same M-model request, C at a time
//       over one channel. With -reference, every answer must equal the
//       reference server's answer to that request. Prints one summary line
//       (key=value pairs) and one line per failure status; exits 0 iff every
//       call succeeded and matched.
//   load_client -target host:port -health
//       Exits 0 iff the health check of the whole server ("") says SERVING.
//   load_client -target host:port -request-bytes B
//       One call whose encoded request is exactly B bytes (a few models padded
//       with an unknown field, which the service ignores); prints the status
//       and exits 0 iff it is OK.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/grpcpp.h>

#include "base/flag_reader.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "models/message_limits.h"
#include "models/proto/models.grpc.pb.h"

namespace {

using modelservice::ClassifiedModelResponse;
using modelservice::LoadedModelList;
using modelservice::ModelClassificationService;

constexpr auto kCallDeadline = std::chrono::seconds(120);

struct Options {
  std::string target;
  std::string reference;
  int calls = 1;
  int concurrency = 1;
  int models = 50;
  bool health = false;
  long requestBytes = -1;
};

// Identifiers and provider texts as clients send them, across all providers.
struct Stem {
  const char* id;
  const char* provider;
  int contextSize;
};
const Stem kStems[] = {
    {"gpt-4o", "openai", 128000},
    {"o3-mini", "openai", 200000},
    {"gpt-3.5-turbo-0125", "OpenAI", 16385},
    {"text-embedding-3-large", "openai", 8191},
    {"claude-3-5-sonnet-20241022", "anthropic", 200000},
    {"claude-3-opus-latest", "Anthropic", 200000},
    {"claude-instant-1.2", "anthropic", 100000},
    {"gemini-2.0-flash-lite", "gemini", 0},
    {"gemini-1.5-pro-002", "google", 2000000},
    {"gemma-2-9b-it", "google", 8192},
    {"llama-3.1-405b-instruct", "meta", 131072},
    {"meta-llama/Llama-3.2-3B-Instruct", "", 131072},
    {"mistral-medium-2505", "mistral", 131072},
    {"open-mixtral-8x22b", "Mistral", 65536},
    {"deepseek-reasoner", "deepseek", 64000},
    {"qwen/qwen-2.5-coder-32b-instruct", "openrouter", 32768},
    {"dall-e-2", "openai", 0},
};

// A mixed list of `count` models; names are distinct so that every model can
// be told apart in the answer.
LoadedModelList MakeRequest(int count) {
  LoadedModelList request;
  constexpr int kStemCount = static_cast<int>(std::size(kStems));
  for (int i = 0; i < count; ++i) {
    const Stem& stem = kStems[i % kStemCount];
    modelservice::Model* model = request.add_models();
    model->set_id(stem.id);
    model->set_name(std::string(stem.id) + " #" + std::to_string(i));
    model->set_provider(stem.provider);
    model->set_context_size(stem.contextSize);
  }
  return request;
}

// Three models plus an unknown length-delimited field sized so that the
// encoded request is exactly `bytes` long. False when `bytes` is too small.
bool MakePaddedRequest(long bytes, LoadedModelList* request) {
  *request = MakeRequest(3);
  std::string wire = request->SerializeAsString();
  constexpr int kPaddingField = 15;  // unused by LoadedModelList
  const uint32_t tag = (kPaddingField << 3) | 2;
  // The padding's length prefix grows with the padding; find the length whose
  // tag, prefix and content add up exactly.
  for (long padding = bytes - static_cast<long>(wire.size()); padding >= 0; --padding) {
    const long total = static_cast<long>(wire.size()) + google::protobuf::io::CodedOutputStream::VarintSize32(tag) +
                       google::protobuf::io::CodedOutputStream::VarintSize64(padding) + padding;
    if (total < bytes) return false;
    if (total > bytes) continue;
    std::string out;
    {
      google::protobuf::io::StringOutputStream stream(&out);
      google::protobuf::io::CodedOutputStream coded(&stream);
      coded.WriteRaw(wire.data(), static_cast<int>(wire.size()));
      coded.WriteTag(tag);
      coded.WriteVarint64(static_cast<uint64_t>(padding));
    }
    out.append(static_cast<size_t>(padding), 'x');
    return request->ParseFromString(out) && static_cast<long>(request->ByteSizeLong()) == bytes;
  }
  return false;
}

std::shared_ptr<grpc::Channel> Connect(const std::string& address) {
  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(static_cast<int>(models::kMaxMessageBytes));
  arguments.SetMaxSendMessageSize(-1);  // the server is the one to refuse
  return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
}

grpc::Status Classify(ModelClassificationService::Stub& stub, const LoadedModelList& request,
                      ClassifiedModelResponse* response) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
  return stub.ClassifyModels(&context, request, response);
}

int CheckHealth(const Options& options) {
  auto stub = grpc::health::v1::Health::NewStub(Connect(options.target));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::health::v1::HealthCheckRequest request;
  grpc::health::v1::HealthCheckResponse response;
  const grpc::Status status = stub->Check(&context, request, &response);
  if (!status.ok()) {
    printf("health status=%d message=%s\n", status.error_code(), status.error_message().c_str());
    return 1;
  }
  printf("health %s\n", grpc::health::v1::HealthCheckResponse::ServingStatus_Name(response.status()).c_str());
  return response.status() == grpc::health::v1::HealthCheckResponse::SERVING ? 0 : 1;
}

int SendPadded(const Options& options) {
  LoadedModelList request;
  if (!MakePaddedRequest(options.requestBytes, &request)) {
    fprintf(stderr, "cannot build a request of %ld bytes\n", options.requestBytes);
    return 2;
  }
  auto stub = ModelClassificationService::NewStub(Connect(options.target));
  ClassifiedModelResponse response;
  const grpc::Status status = Classify(*stub, request, &response);
  printf("request_bytes=%zu status=%d message=%s\n", request.ByteSizeLong(), status.error_code(),
         status.error_message().c_str());
  return status.ok() ? 0 : 1;
}

int RunLoad(const Options& options) {
  const LoadedModelList request = MakeRequest(options.models);
  ClassifiedModelResponse expected;
  if (!options.reference.empty()) {
    auto referenceStub = ModelClassificationService::NewStub(Connect(options.reference));
    const grpc::Status status = Classify(*referenceStub, request, &expected);
    if (!status.ok()) {
      fprintf(stderr, "reference call failed: %d %s\n", status.error_code(), status.error_message().c_str());
      return 2;
    }
  }

  auto stub = ModelClassificationService::NewStub(Connect(options.target));
  std::atomic<int> next{0};
  std::atomic<int> ok{0};
  std::atomic<int> mismatched{0};
  std::atomic<size_t> answerBytes{0};
  std::mutex failuresMu;
  std::map<int, std::pair<int, std::string>> failures;  // code -> count, first message

  auto worker = [&] {
    // Map fields have no fixed byte order, so answers are compared as parsed
    // messages rather than as bytes.
    google::protobuf::util::MessageDifferencer differencer;
    while (next.fetch_add(1) < options.calls) {
      ClassifiedModelResponse response;
      const grpc::Status status = Classify(*stub, request, &response);
      if (!status.ok()) {
        std::lock_guard<std::mutex> lock(failuresMu);
        auto& [count, message] = failures[status.error_code()];
        if (count++ == 0) message = status.error_message();
        continue;
      }
      ++ok;
      answerBytes = response.ByteSizeLong();
      if (!options.reference.empty() && !differencer.Compare(expected, response)) ++mismatched;
    }
  };

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < options.concurrency; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  int failed = 0;
  for (const auto& [code, entry] : failures) failed += entry.first;
  printf(
      "calls=%d ok=%d failed=%d mismatched=%d request_bytes=%zu answer_bytes=%zu seconds=%.3f calls_per_second=%.1f\n",
      options.calls, ok.load(), failed, mismatched.load(), request.ByteSizeLong(), answerBytes.load(), seconds,
      options.calls / seconds);
  for (const auto& [code, entry] : failures) {
    printf("failure code=%d count=%d first_message=%s\n", code, entry.first, entry.second.c_str());
  }
  return ok == options.calls && mismatched == 0 ? 0 : 1;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  base::FlagReader reader(args);
  while (const std::optional<base::Argument> arg = reader.Next()) {
    // One dash, and every value in the argument after its flag.
    if (!arg->flag() || arg->dashes != "-" || arg->inlineValue) return false;
    if (arg->name == "health") {
      options->health = true;
      continue;
    }
    const std::optional<std::string_view> value = reader.Value();
    if (!value) return false;
    const std::string text(*value);
    if (arg->name == "target") {
      options->target = text;
    } else if (arg->name == "reference") {
      options->reference = text;
    } else if (arg->name == "calls") {
      options->calls = atoi(text.c_str());
    } else if (arg->name == "concurrency") {
      options->concurrency = atoi(text.c_str());
    } else if (arg->name == "models") {
      options->models = atoi(text.c_str());
    } else if (arg->name == "request-bytes") {
      options->requestBytes = atol(text.c_str());
    } else {
      return false;
    }
  }
  return !options->target.empty() && options->calls > 0 && options->concurrency > 0 && options->models >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    fprintf(stderr,
            "usage: %s -target host:port [-reference host:port] [-calls N] [-concurrency C] [-models M]\n"
            "       %s -target host:port -health\n"
            "       %s -target host:port -request-bytes B\n",
            argv[0], argv[0], argv[0]);
    return 2;
  }
  if (options.health) return CheckHealth(options);
  if (options.requestBytes >= 0) return SendPadded(options);
  return RunLoad(options);
}
