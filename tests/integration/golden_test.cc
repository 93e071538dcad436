// Regression guard: requests must give the same answers and the same log
// lines as the build the goldens were taken from.
// - A sample request (realistic and awkward models) and a criteria call are
//   kept readable (testdata/golden_sample_*.txt): a difference is reported as
//   the first line that differs. GOLDEN_UPDATE=1 rewrites these files.
// - A large realistic request with the awkward cases and a request whose dump
//   fails are kept as hashes (testdata/golden.txt), too large to keep whole;
//   to see what changed, run the test with GOLDEN_DUMP_DIR=dir once against
//   this build and once against the old one
//   (MODEL_SERVICE_BINARY=path/to/old/binary) and diff the two directories.
//   GOLDEN_PRINT=1 prints the hashes in the file's format.
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include <google/protobuf/text_format.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "logging/logger.h"
#include "models/proto/models.grpc.pb.h"
#include "service_process.h"
#include "tests/fixtures/model_mix.h"

namespace integration {
namespace {

using namespace std::chrono_literals;

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex(uint64_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

// The log from the first call on, each line without its date and time.
std::string CallLines(const std::string& log) {
  const size_t start = log.find("Received request to classify");
  const size_t end = log.find("Shutting down gRPC server...");
  const size_t from = start == std::string::npos ? 0 : start - logging::kPrefixLength;
  std::string lines = log.substr(from, end - from);
  static const std::regex kPrefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )", std::regex::multiline);
  return std::regex_replace(lines, kPrefix, "");
}

std::map<std::string, std::string> ReadGoldens() {
  std::map<std::string, std::string> goldens;
  std::ifstream in(GOLDEN_FILE);
  for (std::string name, value; in >> name >> value;) goldens[name] = value;
  return goldens;
}

void Dump(const std::string& name, const std::string& text) {
  const char* dir = std::getenv("GOLDEN_DUMP_DIR");
  if (dir == nullptr) return;
  std::ofstream(std::string(dir) + "/" + name) << text;
}

std::string Text(const google::protobuf::Message& message) {
  std::string text;
  google::protobuf::TextFormat::PrintToString(message, &text);
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Where `actual` first differs from `expected`, line by line, with the line
// before it; empty when the two are equal.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return {};
  std::istringstream wanted(expected), got(actual);
  std::string wantedLine, gotLine, before = "(start)";
  for (int line = 1;; ++line) {
    const bool hasWanted = static_cast<bool>(std::getline(wanted, wantedLine));
    const bool hasGot = static_cast<bool>(std::getline(got, gotLine));
    if (!hasWanted && !hasGot) return "the texts differ only in their last line end";
    if (hasWanted != hasGot || wantedLine != gotLine) {
      return "line " + std::to_string(line) + ", after \"" + before +
             "\":\n  expected: " + (hasWanted ? wantedLine : "(end of text)") +
             "\n  actual:   " + (hasGot ? gotLine : "(end of text)");
    }
    before = wantedLine;
  }
}

// Compares `actual` with the readable golden `name`, or rewrites the golden
// with GOLDEN_UPDATE set.
void ExpectGoldenText(const std::string& name, const std::string& actual) {
  const std::string path = std::string(GOLDEN_DIR) + "/" + name;
  if (std::getenv("GOLDEN_UPDATE") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  const std::string expected = ReadFile(path);
  ASSERT_FALSE(expected.empty()) << path << " is missing; GOLDEN_UPDATE=1 writes it";
  const std::string difference = FirstDifference(expected, actual);
  if (!difference.empty()) ADD_FAILURE() << name << " changed at " << difference;
}

// A client of a service started for one test, with the request dump on.
class GoldenService {
 public:
  GoldenService() : port_(FreePort()), service_({"-port", std::to_string(port_), "-log"}) {
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(-1);
    stub_ = modelservice::ModelClassificationService::NewStub(
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials(), arguments));
  }

  bool Ready() { return service_.err().WaitFor("Set hierarchical=false to use flat classification.\n", 20s); }
  modelservice::ModelClassificationService::Stub& stub() { return *stub_; }

  // Stops the service; the log lines of its calls, without dates and times,
  // or empty when it did not stop cleanly.
  std::string Stop() {
    service_.Signal(SIGTERM);
    if (service_.WaitExit(30s) != 0 || !service_.err().WaitForEnd(10s)) return {};
    return CallLines(service_.err().Text());
  }

 private:
  const int port_;
  ServiceProcess service_;
  std::unique_ptr<modelservice::ModelClassificationService::Stub> stub_;
};

TEST(GoldenTest, SampleAnswersAndLogLinesAreUnchanged) {
  GoldenService service;
  ASSERT_TRUE(service.Ready());
  modelservice::LoadedModelList sample = fixtures::RealisticModels(30);
  const modelservice::LoadedModelList awkward = fixtures::AwkwardModels();
  for (const modelservice::Model& model : awkward.models()) *sample.add_models() = model;

  std::string answers;
  {
    grpc::ClientContext context;
    modelservice::ClassifiedModelResponse response;
    const grpc::Status status = service.stub().ClassifyModels(&context, sample, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    answers += "# ClassifyModels\n" + Text(response);
  }
  {
    grpc::ClientContext context;
    modelservice::ClassificationCriteria criteria;
    criteria.add_properties("provider");
    modelservice::ClassifiedModelResponse response;
    ASSERT_TRUE(service.stub().ClassifyModelsWithCriteria(&context, criteria, &response).ok());
    answers += "# ClassifyModelsWithCriteria\n" + Text(response);
  }
  const std::string lines = service.Stop();
  ASSERT_NE(lines, "");
  ExpectGoldenText("golden_sample_answers.txt", answers);
  ExpectGoldenText("golden_sample_log.txt", lines);
}

TEST(GoldenTest, AnswersAndLogLinesAreUnchanged) {
  const int port = FreePort();
  ServiceProcess service({"-port", std::to_string(port), "-log"});
  ASSERT_TRUE(service.err().WaitFor("Set hierarchical=false to use flat classification.\n", 20s));
  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(-1);
  auto stub = modelservice::ModelClassificationService::NewStub(
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), arguments));

  modelservice::LoadedModelList large = fixtures::RealisticModels(10000);
  const modelservice::LoadedModelList awkward = fixtures::AwkwardModels();
  for (const modelservice::Model& model : awkward.models()) *large.add_models() = model;
  modelservice::LoadedModelList undumpable;
  modelservice::Model* nan = undumpable.add_models();
  nan->set_id("gpt-4o");
  nan->set_cost_per_token(std::nan(""));
  modelservice::ClassificationCriteria criteria;
  criteria.add_properties("provider");
  criteria.set_hierarchical(true);

  std::map<std::string, std::string> actual;
  for (const auto& [name, request] : {std::pair{"large", &large}, std::pair{"undumpable", &undumpable}}) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 60s);
    modelservice::ClassifiedModelResponse response;
    grpc::Status status = stub->ClassifyModels(&context, *request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    actual[std::string("answer_") + name] = Hex(Fnv1a(fixtures::Canonical(response)));
    Dump(std::string("answer_") + name + ".txt", Text(response));
  }
  {
    grpc::ClientContext context;
    modelservice::ClassifiedModelResponse response;
    ASSERT_TRUE(stub->ClassifyModelsWithCriteria(&context, criteria, &response).ok());
    actual["answer_criteria"] = Hex(Fnv1a(fixtures::Canonical(response)));
    Dump("answer_criteria.txt", Text(response));
  }
  service.Signal(SIGTERM);
  ASSERT_EQ(service.WaitExit(30s), 0);
  ASSERT_TRUE(service.err().WaitForEnd(10s));
  const std::string lines = CallLines(service.err().Text());
  actual["log"] = Hex(Fnv1a(lines));
  Dump("log.txt", lines);

  if (std::getenv("GOLDEN_PRINT") != nullptr) {
    for (const auto& [name, value] : actual) std::cout << name << " " << value << "\n";
  }
  const std::map<std::string, std::string> goldens = ReadGoldens();
  for (const auto& [name, value] : actual) {
    EXPECT_EQ(value, goldens.count(name) ? goldens.at(name) : "(missing)")
        << name << " changed; see the comment at the top of " << __FILE__ << " for how to diff";
  }
}

}  // namespace
}  // namespace integration
