// model-classify next to the server's in-process call, on the same list of
// models (150 000 of the realistic mix unless a count is given):
//
//   model_classify_bench [MODELS [FILE]]
//
// FILE, when given, receives the list as JSON and is kept, for timing the
// command by hand.
//
// Times, best of three: the server's path in process (serialized request in,
// encoded answer out, as handler_bench's BM_ClassifyModels); the command's
// three steps in process (JSON to request, from the file and from a pipe,
// classification through the library, answer to JSON, also by protobuf's
// printer); and the whole command on a JSON file, its output
// going to a file. Then checks that the command's answer equals the answer
// of the service binary over gRPC for the same list, and exits 1 if not.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <grpcpp/grpcpp.h>

#include "classifiers/classifier.h"
#include "cli/output.h"
#include "formats/model_input.h"
#include "handlers/classification_handler.h"
#include "modelclassify/modelclassify.h"
#include "models/proto/models.grpc.pb.h"
#include "tests/cli/command_runner.h"
#include "tests/fixtures/model_mix.h"
#include "tests/integration/service_process.h"

namespace {

using namespace std::chrono_literals;

double BestOfThree(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

bool Fail(const std::string& message) {
  std::fprintf(stderr, "model_classify_bench: %s\n", message.c_str());
  return false;
}

// The service binary's answer for `request` over gRPC on loopback.
bool ServerAnswer(const modelservice::LoadedModelList& request, modelservice::ClassifiedModelResponse* answer) {
  const int port = integration::FreePort();
  integration::ServiceProcess service({"-port", std::to_string(port)});
  if (!service.out().WaitFor("starting on port " + std::to_string(port), 60s)) return Fail("the service did not start");
  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(static_cast<int>(models::kMaxMessageBytes));
  arguments.SetMaxSendMessageSize(static_cast<int>(models::kMaxMessageBytes));
  auto stub = modelservice::ModelClassificationService::NewStub(
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), arguments));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 300s);
  const grpc::Status status = stub->ClassifyModels(&context, request, answer);
  if (!status.ok()) return Fail("the call failed: " + status.error_message());
  return true;
}

bool Run(int count, const char* keep) {
  const modelservice::LoadedModelList list = fixtures::RealisticModels(count);
  const std::string requestBytes = list.SerializeAsString();
  std::string json;
  if (!google::protobuf::util::MessageToJsonString(list, &json).ok()) return Fail("cannot print the list as JSON");
  const char* tmp = std::getenv("TMPDIR");
  const std::string path =
      keep != nullptr ? keep : std::string(tmp != nullptr ? tmp : "/tmp") + "/model_classify_bench.json";
  std::ofstream(path, std::ios::binary) << json;

  const handlers::ModelClassificationHandler handler(classifiers::NewModelClassifier(), false, nullptr);
  std::string serverPath;
  const double serverSeconds = BestOfThree([&] {
    std::unique_ptr<handlers::SerializedAnswer> answer =
        handler.ClassifyModels(handlers::RequestBytes(requestBytes, nullptr), {});
    serverPath.resize(answer->size());
    google::protobuf::io::ArrayOutputStream out(serverPath.data(), static_cast<int>(serverPath.size()));
    if (answer->code() != models::CallCode::kOk || !answer->WriteTo(&out)) serverPath.clear();
  });
  if (serverPath.empty()) return Fail("the handler refused the list");

  formats::Input input;
  std::string error;
  const double readSeconds = BestOfThree([&] {
    const int fd = open(path.c_str(), O_RDONLY);
    if (!formats::ReadModels(fd, path, {}, &input, &error)) input.request.clear();
    close(fd);
  });
  if (input.request != requestBytes) return Fail("reading the JSON file gave another request: " + error);
  // The same text through a pipe: gathered whole, then read as the file is.
  const double streamSeconds = BestOfThree([&] {
    int ends[2];
    if (pipe(ends) != 0) return;
    std::thread writer([&] {
      for (size_t at = 0; at < json.size();) {
        const ssize_t n = write(ends[1], json.data() + at, json.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(ends[1]);
    });
    if (!formats::ReadModels(ends[0], "-", {}, &input, &error)) input.request.clear();
    writer.join();
    close(ends[0]);
  });
  if (input.request != requestBytes) return Fail("reading the JSON stream gave another request: " + error);

  const modelclassify::Classifier classifier;
  std::string answer;
  const double classifySeconds = BestOfThree([&] {
    if (!classifier.ClassifyModels(input.request, &answer, &error)) answer.clear();
  });
  if (answer != serverPath) return Fail("the library answered otherwise than the handler");

  std::FILE* devNull = std::fopen("/dev/null", "w");
  const double writeSeconds = BestOfThree([&] {
    const base::Result<base::Done> written = cli::WriteAnswer(answer, cli::Format::kJson, devNull);
    if (!written.ok()) Fail(written.error());
  });
  // The same answer through protobuf's printer, which the command's own
  // printer replaces.
  std::string protobufJson;
  const double protobufWriteSeconds = BestOfThree([&] {
    std::unique_ptr<google::protobuf::util::TypeResolver> resolver(
        google::protobuf::util::NewTypeResolverForDescriptorPool("type.googleapis.com",
                                                                 google::protobuf::DescriptorPool::generated_pool()));
    google::protobuf::io::ArrayInputStream in(answer.data(), static_cast<int>(answer.size()));
    protobufJson.clear();
    google::protobuf::io::StringOutputStream json(&protobufJson);
    if (!google::protobuf::util::BinaryToJsonStream(
             resolver.get(), "type.googleapis.com/modelservice.ClassifiedModelResponse", &in, &json)
             .ok()) {
      Fail("protobuf's printer refused the answer");
    }
  });
  std::fclose(devNull);

  cli_test::CommandResult command;
  const double commandSeconds = BestOfThree([&] { command = cli_test::RunCommand(MODEL_CLASSIFY_BINARY, {path}, ""); });
  if (command.status != 0) return Fail("model-classify failed: " + command.err);

  modelservice::ClassifiedModelResponse fromCommand, fromServer;
  if (!google::protobuf::util::JsonStringToMessage(command.out, &fromCommand).ok()) {
    return Fail("the command's output is no ClassifiedModelResponse");
  }
  if (!ServerAnswer(list, &fromServer)) return false;
  const bool same = google::protobuf::util::MessageDifferencer::Equals(fromCommand, fromServer);

  std::printf("%d models: JSON input %.1f MB, encoded request %.1f MB, encoded answer %.1f MB, JSON answer %.1f MB\n",
              count, json.size() / 1e6, requestBytes.size() / 1e6, answer.size() / 1e6, command.out.size() / 1e6);
  std::printf("best of 3, wall time\n");
  std::printf("  server's path in process (bytes in, encoded answer out)  %7.3f s\n", serverSeconds);
  std::printf("  model-classify steps in process:\n");
  std::printf("    read: JSON file to request                           %7.3f s\n", readSeconds);
  std::printf("    read: the same from a pipe (gathered first)           %7.3f s\n", streamSeconds);
  std::printf("    classify: library, the server's path                 %7.3f s\n", classifySeconds);
  std::printf("    write: answer to JSON                                %7.3f s\n", writeSeconds);
  std::printf("    write: the same by protobuf's printer (to memory)     %7.3f s\n", protobufWriteSeconds);
  std::printf("  whole model-classify FILE > file                         %7.3f s\n", commandSeconds);
  std::printf("command's answer equals the service's answer over gRPC: %s\n", same ? "yes" : "NO");
  if (keep == nullptr) std::remove(path.c_str());
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 150000;
  return Run(count, argc > 2 ? argv[2] : nullptr) ? 0 : 1;
}
