// End-to-end tests: the real service binary on a free loopback port, spoken
// to by real gRPC clients.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "grpc/health/v1/health.grpc.pb.h"
#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"
#include "models/message_limits.h"
#include "models/proto/explanation.grpc.pb.h"
#include "models/proto/grouping.grpc.pb.h"
#include "models/proto/models.grpc.pb.h"
#include "service_helpers.h"

namespace integration {
namespace {

using namespace std::chrono_literals;
using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using modelservice::ModelClassificationService;

const char* const kServiceName = modelservice::ModelClassificationService::service_full_name();
const char* const kGroupingName = modelservice::ModelGroupingService::service_full_name();
const char* const kExplanationName = modelservice::ModelExplanationService::service_full_name();

// A final newline adds no empty last line, but blank lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b", and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The log lines' messages, without their date and time; fails for a line
// without the prefix.
std::vector<std::string> LogMessages(const std::string& text) {
  // The prefix is 20 characters long: 10 for the date, a space, 8 for the time and a space. The
  // cut at 20 below relies on this.
  static const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> messages;
  for (const std::string& line : Lines(text)) {
    EXPECT_TRUE(std::regex_search(line, kPrefix)) << "not a log line: " << line;
    // substr throws when its start lies past the end, so a line shorter than the prefix is kept
    // whole. The failed expectation above has already reported it.
    messages.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return messages;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// ---------------------------------------------------------------------------
// Start-up, flags and the environment.

TEST(StartUpTest, PortSourcesLogFlagAndGracefulStop) {
  // Two ports tell the sources apart: in the second case a service that obeyed the flag would
  // print the banner for the wrong port, and StartService would fail.
  const int flagPort = FreePort();
  const int environmentPort = FreePort();
  struct Case {
    const char* id;
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    int port;  // where it must listen
    bool log;
  } cases[] = {
      {"-port", {"-port", std::to_string(flagPort)}, {}, flagPort, false},
      {"PORT overrides -port",
       {"--port=" + std::to_string(flagPort), "-log"},
       {{"PORT", std::to_string(environmentPort)}},
       environmentPort,
       true},
      {"empty PORT ignored", {"-log=false", "-port", std::to_string(flagPort)}, {{"PORT", ""}}, flagPort, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // This wait already checks the choice of port, since the banner it looks for contains c.port.
    // The health check then proves that the port really answers.
    auto service = StartService(c.port, c.args, c.environment);

    grpc::ClientContext context;
    HealthCheckRequest request;
    HealthCheckResponse response;
    grpc::Status status = Health::NewStub(Connect(c.port))->Check(&context, request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.status(), HealthCheckResponse::SERVING);

    service->Signal(SIGTERM);
    // A timeout gives nullopt and a death by signal a negative number, so comparing with 0 rejects
    // both.
    ASSERT_EQ(service->WaitExit(30s), 0);
    EXPECT_EQ(service->out().Text(), Banner(c.port)) << "only the banner goes to standard output";
    // The list is the complete log in order. The health check above has no entry in it, so a line
    // logged for that call would fail the test.
    std::vector<std::string> expected;
    if (c.log) expected.push_back("Detailed request/response logging is enabled");
    expected.push_back("The service will classify models according to: provider, family, type, capabilities");
    expected.push_back(
        "Models are organized hierarchically by provider > type > version by default. "
        "Set hierarchical=false to use flat classification.");
    expected.push_back("Shutting down gRPC server...");
    // The exit of the process doesn't mean that the reader thread has drained the pipe. Only end
    // of file guarantees that the text compared next is complete.
    ASSERT_TRUE(service->err().WaitForEnd(10s));
    EXPECT_EQ(LogMessages(service->err().Text()), expected);
  }
}

TEST(StartUpTest, HelpAndBadFlags) {
  // Help asked for goes to standard output; a complaint and the usage to
  // standard error.
  struct Case {
    // Help wins over a bad flag that follows it: with "--help -bogus" the status is 0 and no
    // complaint appears. The bad values each end with status 2 and name the flag at fault.
    std::vector<std::string> args;
    int exitStatus;
    std::string firstLine;  // of standard output after help, else of standard error
  } cases[] = {
      {{"-h"}, 0, "Usage of " SERVICE_BINARY ":"},
      {{"--help", "-bogus"}, 0, "Usage of " SERVICE_BINARY ":"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-log=maybe"}, 2, "invalid boolean value \"maybe\" for -log: parse error"},
      {{"-port"}, 2, "flag needs an argument: -port"},
      {{"-stop-grace=10"}, 2, "invalid value \"10\" for flag -stop-grace: parse error"},
      {{"-log-level", "trace"}, 2, "invalid value \"trace\" for flag -log-level: parse error"},
      {{"-listen", "127.0.0.1:80"},
       2,
       "invalid value \"127.0.0.1:80\" for flag -listen: the port goes in -port (and -http-port): -listen 127.0.0.1 "
       "-port "
       "80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Constructed directly and not through StartService, which would wait for a banner that these
    // runs must not print.
    ServiceProcess service(c.args);
    ASSERT_EQ(service.WaitExit(30s), c.exitStatus);
    // Both streams are read to their end before either is looked at, because the test checks that
    // one of them is empty, which early reading could not show.
    ASSERT_TRUE(service.err().WaitForEnd(10s));
    ASSERT_TRUE(service.out().WaitForEnd(10s));
    // Status 0 marks the help cases and so selects the stream that must hold the usage; the other
    // one must stay empty.
    const bool help = c.exitStatus == 0;
    const std::string usage = help ? service.out().Text() : service.err().Text();
    std::vector<std::string> lines = Lines(usage);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.firstLine);
    // The flag descriptions must follow the first line in the failing cases as well, not just
    // after a request for help.
    EXPECT_NE(usage.find("Enable detailed request/response logging"), std::string::npos);
    EXPECT_NE(usage.find("Port to listen on (default \"8090\")"), std::string::npos);
    EXPECT_EQ(help ? service.err().Text() : service.out().Text(), "");
  }
}

// A second instance on a busy port must fail, not share the port.
TEST(StartUpTest, PortInUseFailsWithoutBanner) {
  const int port = FreePort();
  // StartService returns after the banner, so the port is taken before the second instance tries
  // to bind it.
  auto first = StartService(port, {"-port", std::to_string(port)});
  ServiceProcess second({"-port", std::to_string(port)});
  // Status 1 stands for a failure to listen, distinct from the 2 that bad flags give.
  ASSERT_EQ(second.WaitExit(30s), 1);
  ASSERT_TRUE(second.err().WaitForEnd(10s));
  EXPECT_EQ(LogMessages(second.err().Text()),
            std::vector<std::string>{"Failed to listen: listen tcp :" + std::to_string(port) +
                                     ": bind: Address already in use"});
  EXPECT_EQ(second.out().Text(), "");
  // The failed attempt must leave the instance that holds the port undisturbed.
  EXPECT_TRUE(first->Running());
}

// ---------------------------------------------------------------------------
// Calls against one running service.

using ServiceTest = SharedServiceTest;

TEST_F(ServiceTest, HealthCheckByName) {
  // One stub serves all the cases, but each call below needs its own ClientContext, which gRPC
  // does not allow to be reused.
  auto stub = Health::NewStub(Connect(port_));
  // In the health protocol the empty name asks about the server as a whole. The other names must
  // match the full service names, package included, and an unregistered one gives NOT_FOUND.
  struct Case {
    const char* name;
    grpc::StatusCode code;
  } cases[] = {{"", grpc::OK},
               {kServiceName, grpc::OK},
               {kGroupingName, grpc::OK},
               {kExplanationName, grpc::OK},
               {"modelservice.Unknown", grpc::NOT_FOUND}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::ClientContext context;
    HealthCheckRequest request;
    request.set_service(c.name);
    HealthCheckResponse response;
    grpc::Status status = stub->Check(&context, request, &response);
    EXPECT_EQ(status.error_code(), c.code) << status.error_message();
    // A failed call delivers no message, so the serving status means something only after OK.
    if (c.code == grpc::OK) {
      EXPECT_EQ(response.status(), HealthCheckResponse::SERVING);
    }
  }
}

// A schema file as protoc describes it (without source info):
// "models/proto/models.proto", "models/proto/grouping.proto" or
// "models/proto/explanation.proto".
google::protobuf::FileDescriptorProto ProtocDescriptor(const std::string& name) {
  // The set is read and checked once, at the first call; later calls search the same copy.
  static const google::protobuf::FileDescriptorSet set = [] {
    google::protobuf::FileDescriptorSet files;
    std::ifstream in(MODELS_DESCRIPTOR_SET, std::ios::binary);
    EXPECT_TRUE(files.ParseFromIstream(&in)) << MODELS_DESCRIPTOR_SET;
    EXPECT_EQ(files.file_size(), 3);
    return files;
  }();
  for (const google::protobuf::FileDescriptorProto& file : set.file()) {
    if (file.name() == name) return file;
  }
  // Records the failure and returns an empty descriptor, so the caller's comparison with a real
  // schema fails too.
  ADD_FAILURE() << name << " not in " << MODELS_DESCRIPTOR_SET;
  return {};
}

// Lists the services and fetches the schema through one reflection version;
// the schema must be the one protoc writes, JSON names included.
template <typename ServerReflection, typename Request, typename Response>
void CheckReflection(std::shared_ptr<grpc::Channel> channel) {
  // Both reflection versions have the same message shapes but unrelated C++ types, hence the
  // template. All the queries go over this one stream, each write followed by one read.
  auto stub = ServerReflection::NewStub(channel);
  grpc::ClientContext context;
  auto stream = stub->ServerReflectionInfo(&context);

  Request list;
  // The kinds of request form a oneof, so setting this field is what makes the message a request
  // for the list of services.
  list.set_list_services("");
  ASSERT_TRUE(stream->Write(list));
  Response listed;
  ASSERT_TRUE(stream->Read(&listed));
  // A set, because the order in which the services are listed doesn't matter. The comparison is
  // exact, so a service too many fails just like a missing one.
  std::set<std::string> services;
  for (const auto& service : listed.list_services_response().service()) services.insert(service.name());
  EXPECT_EQ(services,
            (std::set<std::string>{kServiceName, kGroupingName, kExplanationName, "grpc.health.v1.Health",
                                   "grpc.reflection.v1.ServerReflection", "grpc.reflection.v1alpha.ServerReflection"}));

  Request byName;
  byName.set_file_by_filename("models/proto/models.proto");
  Request bySymbol;
  bySymbol.set_file_containing_symbol(kServiceName);
  // Asking by file name and by a symbol declared in the file must lead to the same answer, so both
  // requests go through identical checks.
  for (const Request& request : {byName, bySymbol}) {
    ASSERT_TRUE(stream->Write(request));
    Response answer;
    ASSERT_TRUE(stream->Read(&answer));
    // This schema travels alone, unlike the two further down, which bring along a file they
    // import.
    ASSERT_EQ(answer.file_descriptor_response().file_descriptor_proto_size(), 1) << answer.DebugString();
    google::protobuf::FileDescriptorProto file;
    ASSERT_TRUE(file.ParseFromString(answer.file_descriptor_response().file_descriptor_proto(0)));
    EXPECT_EQ(file.name(), "models/proto/models.proto");
    EXPECT_EQ(file.package(), "modelservice");
    ASSERT_EQ(file.service_size(), 1);
    EXPECT_EQ(file.service(0).name(), "ModelClassificationService");
    ASSERT_EQ(file.service(0).method_size(), 2);
    EXPECT_EQ(file.service(0).method(0).name(), "ClassifyModels");
    EXPECT_EQ(file.service(0).method(1).name(), "ClassifyModelsWithCriteria");
    // Points into `file`, so it is valid only within this round of the loop. It stays null when
    // the message is absent, which the assertion below turns into a failure before any use.
    const google::protobuf::DescriptorProto* group = nullptr;
    for (const auto& message : file.message_type()) {
      if (message.name() == "ClassifiedModelGroup") group = &message;
    }
    ASSERT_NE(group, nullptr);
    // The JSON name is the lower camel case form of the field name. It is checked separately
    // because protobuf's CopyTo on a descriptor does not fill it in, so a schema served that way
    // would lack it.
    ASSERT_EQ(group->field(0).name(), "property_name");
    EXPECT_EQ(group->field(0).json_name(), "propertyName");
    // The whole file as protoc describes it, JSON names included.
    std::string difference;
    // The differencer writes to `difference` during Compare, so the failure message can show which
    // fields differ.
    google::protobuf::util::MessageDifferencer differencer;
    differencer.ReportDifferencesToString(&difference);
    EXPECT_TRUE(differencer.Compare(ProtocDescriptor("models/proto/models.proto"), file)) << difference;
  }

  // The grouping and explanation schemas come with the file they import,
  // both as protoc describes them.
  for (const auto& [symbol, schema] : {std::pair{std::string(kGroupingName) + ".GroupModels", "grouping"},
                                       std::pair{std::string(kExplanationName) + ".ExplainModels", "explanation"}}) {
    SCOPED_TRACE(symbol);
    Request bySymbol;
    // The symbol names a method here, where the earlier query named a service; either must be
    // traced to the file that declares it.
    bySymbol.set_file_containing_symbol(symbol);
    ASSERT_TRUE(stream->Write(bySymbol));
    Response files;
    ASSERT_TRUE(stream->Read(&files));
    std::vector<std::string> names;
    for (const std::string& bytes : files.file_descriptor_response().file_descriptor_proto()) {
      google::protobuf::FileDescriptorProto file;
      ASSERT_TRUE(file.ParseFromString(bytes));
      names.push_back(file.name());
      // Each file is compared with the protoc description of its own name, so the imported one is
      // verified as strictly as the one asked for.
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(ProtocDescriptor(file.name()), file))
          << file.name();
    }
    // The order counts: the file that declares the symbol comes first and its import second.
    EXPECT_EQ(names, (std::vector<std::string>{"models/proto/" + std::string(schema) + ".proto",
                                               "models/proto/models.proto"}));
  }

  Request missing;
  missing.set_file_by_filename("models/proto/missing.proto");
  // An unknown file is answered by an error message inside the stream. The stream itself goes on,
  // which is why Finish below must still report OK.
  ASSERT_TRUE(stream->Write(missing));
  Response error;
  ASSERT_TRUE(stream->Read(&error));
  EXPECT_EQ(error.error_response().error_code(), grpc::NOT_FOUND);

  // Tells the service that no more requests will come. Without it the service would keep waiting
  // for the next one, and Finish would not return.
  stream->WritesDone();
  grpc::Status status = stream->Finish();
  EXPECT_TRUE(status.ok()) << status.error_message();
}

TEST_F(ServiceTest, ReflectionInBothVersions) {
  // Both versions run over the same channel, each on a stream of its own; the trace names the
  // version in a failure.
  auto channel = Connect(port_);
  {
    SCOPED_TRACE("v1");
    CheckReflection<grpc::reflection::v1::ServerReflection, grpc::reflection::v1::ServerReflectionRequest,
                    grpc::reflection::v1::ServerReflectionResponse>(channel);
  }
  {
    SCOPED_TRACE("v1alpha");
    CheckReflection<grpc::reflection::v1alpha::ServerReflection, grpc::reflection::v1alpha::ServerReflectionRequest,
                    grpc::reflection::v1alpha::ServerReflectionResponse>(channel);
  }
}

// The catalogue every answer carries: five properties in order, with the
// number of their values, and the capability values sorted.
void ExpectCatalogue(const modelservice::ClassifiedModelResponse& response) {
  // Reduces each property to its name and number of values, so that one comparison covers the
  // order, the names and the counts.
  std::vector<std::pair<std::string, int>> properties;
  for (const auto& p : response.available_properties()) properties.emplace_back(p.name(), p.possible_values_size());
  EXPECT_EQ(properties, (std::vector<std::pair<std::string, int>>{
                            {"provider", 8}, {"family", 8}, {"type", 17}, {"context_window", 4}, {"capability", 6}}));
  // The expectation above doesn't stop the function, so the size is checked again before index 4,
  // the capability entry, is read.
  if (response.available_properties_size() == 5) {
    const auto& values = response.available_properties(4).possible_values();
    EXPECT_EQ(std::vector<std::string>(values.begin(), values.end()),
              (std::vector<std::string>{"audio", "chat", "embedding", "function-calling", "streaming", "vision"}));
  }
}

TEST_F(ServiceTest, ClassifyModelsWithoutModelsAnswersCatalogue) {
  auto stub = ModelClassificationService::NewStub(Connect(port_));
  grpc::ClientContext context;
  modelservice::LoadedModelList request;
  // A default provider alone is not a model, so the answer must hold no groups of either kind,
  // only the catalogue.
  request.set_default_provider("openai");
  modelservice::ClassifiedModelResponse response;
  grpc::Status status = stub->ClassifyModels(&context, request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  ExpectCatalogue(response);
  EXPECT_EQ(response.hierarchical_groups_size(), 0);
  EXPECT_EQ(response.classified_groups_size(), 0);
  EXPECT_EQ(response.error_message(), "");
  // The log line travels through a pipe and a reader thread and may arrive after the answer, so
  // the test waits for it and doesn't look just once.
  EXPECT_TRUE(service_->err().WaitFor("Received request to classify 0 models\n", 10s));
}

TEST_F(ServiceTest, CriteriaCallHasNoModelsInItsContext) {
  auto stub = ModelClassificationService::NewStub(Connect(port_));
  grpc::ClientContext context;
  modelservice::ClassificationCriteria request;
  request.set_hierarchical(true);
  modelservice::ClassifiedModelResponse response;
  grpc::Status status = stub->ClassifyModelsWithCriteria(&context, request, &response);
  // The missing models are reported in the answer's error_message, while the call itself succeeds
  // and still carries the catalogue.
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.error_message(), "No models found in request context");
  ExpectCatalogue(response);
  EXPECT_EQ(response.hierarchical_groups_size(), 0);
  EXPECT_EQ(response.classified_groups_size(), 0);
  EXPECT_TRUE(service_->err().WaitFor("Error: No models found in request context\n", 10s));
}

// A request whose encoding has exactly `size` bytes: one long text field
// that no step of the service reads or answers with.
modelservice::LoadedModelList RequestOfSize(size_t size) {
  modelservice::LoadedModelList request;
  // A length prefix takes four bytes for texts of 2,097,152 to 268,435,455 bytes. For a size of
  // 3,000,000 the text gets 2,999,995 bytes, and 1 + 4 + 2,999,995 gives the size again. For a
  // size outside that range the expectation below fails.
  size_t text = size - 1 - 4;  // tag byte and a four-byte length prefix
  request.set_default_model(std::string(text, 'm'));
  EXPECT_EQ(request.ByteSizeLong(), size);
  return request;
}

TEST_F(ServiceTest, RequestSizeLimit) {
  auto stub = ModelClassificationService::NewStub(Connect(port_));
  // The two sizes lie on either side of the limit: a request of exactly kMaxMessageBytes passes,
  // and one byte more is refused. The channel from Connect has no limit on sending, so the refusal
  // must come from the service.
  struct Case {
    size_t size;
    grpc::StatusCode code;
  } cases[] = {{models::kMaxMessageBytes, grpc::OK}, {models::kMaxMessageBytes + 1, grpc::RESOURCE_EXHAUSTED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    grpc::ClientContext context;
    modelservice::ClassifiedModelResponse response;
    grpc::Status status = stub->ClassifyModels(&context, RequestOfSize(c.size), &response);
    EXPECT_EQ(status.error_code(), c.code) << status.error_message();
    if (c.code == grpc::OK) ExpectCatalogue(response);
  }
}

// ---------------------------------------------------------------------------
// Stopping.

// The call is made to run long by leaving the service's standard error
// unread: its request dump (-log) then blocks in the middle. The stop must
// wait for it, and the call must come back complete.
TEST(StopTest, TerminationDuringCallLetsItComplete) {
  const int port = FreePort();
  auto service = StartService(port, {"-port", std::to_string(port), "-log"});
  // This is the last line of the start-up log. Pausing only after it means that what fills the
  // pipe later comes from the call.
  ASSERT_TRUE(service->err().WaitFor("Set hierarchical=false to use flat classification.\n", 10s));
  service->err().Pause();

  // Enough to overfill the pipe: the ids alone take 588,890 bytes, 7 for each prefix and 1 to 5
  // for the digits, while a Linux pipe holds 65,536 by default.
  constexpr int kModels = 50000;
  modelservice::LoadedModelList request;
  for (int i = 0; i < kModels; ++i) {
    modelservice::Model* model = request.add_models();
    model->set_id("gpt-4o-" + std::to_string(i));
    model->set_name("GPT-4o " + std::to_string(i));
    model->set_provider("openai");
  }
  auto stub = ModelClassificationService::NewStub(Connect(port));
  // The call blocks until the log is read again, so it needs its own thread. With launch::async it
  // starts at once; a deferred call would not run before get, and the pipe would never fill.
  std::future<std::pair<grpc::Status, modelservice::ClassifiedModelResponse>> call =
      std::async(std::launch::async, [&] {
        grpc::ClientContext context;
        // Also bounds an early return of the test: the future's destructor waits for the thread,
        // which ends at this deadline at the latest.
        context.set_deadline(std::chrono::system_clock::now() + 300s);
        modelservice::ClassifiedModelResponse response;
        grpc::Status status = stub->ClassifyModels(&context, request, &response);
        return std::make_pair(status, response);
      });
  // From here on the service is known to be in the middle of the call, stuck writing its dump, so
  // the signals below arrive while it runs.
  ASSERT_TRUE(service->err().WaitUntilFull(60s)) << "the request dump did not fill the pipe";

  service->Signal(SIGTERM);
  service->Signal(SIGTERM);  // a second signal changes nothing
  // The stop's first log line waits for the blocked pipe too, so nothing
  // shows that the signal was taken: a stop that ignored the running call
  // would end the process within this window.
  EXPECT_FALSE(service->WaitExit(300ms).has_value()) << "stopped while a call was running";
  // The client must not have an answer yet either; otherwise the stop would not have been tested
  // against a running call.
  EXPECT_EQ(call.wait_for(0s), std::future_status::timeout);
  // Draining the pipe frees the blocked writer, so the call can finish and after it the stop.
  service->err().Resume();

  auto [status, response] = call.get();
  // An OK status with the full catalogue shows that the stop neither cancelled the call nor cut
  // its answer short.
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.error_message(), "");
  ExpectCatalogue(response);
  ASSERT_EQ(service->WaitExit(60s), 0);
  ASSERT_TRUE(service->err().WaitForEnd(10s));

  const std::string log = service->err().Text();
  // The stop's first line and the call's last ones wait for the same blocked
  // pipe, so their order in the log says nothing: that the process ended by
  // itself once the call was answered shows that the stop was under way.
  EXPECT_EQ(Count(log, "Shutting down gRPC server..."), 1u);
  // The dump's beginning and the end of the hierarchy's construction must both be in the log, so
  // the call went through its work and wasn't abandoned at the blocked write.
  EXPECT_NE(log.find("[DEBUG] buildModelHierarchy: Finished building hierarchy"), std::string::npos);
  EXPECT_EQ(Count(log, "REQUEST [ClassifyModels]:\n{"), 1u);
}

// An open health Watch stream must not hold the stop.
TEST(StopTest, TerminationWithOpenWatchStreamEndsPromptly) {
  const int port = FreePort();
  auto service = StartService(port, {"-port", std::to_string(port)});
  auto stub = Health::NewStub(Connect(port));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 30s);  // fails, rather than hangs, if held
  HealthCheckRequest request;
  request.set_service(kServiceName);
  auto watch = stub->Watch(&context, request);
  HealthCheckResponse update;
  // A watch first reports the current status, so this read returns without any change. It also
  // proves that the stream is open before the signal is sent.
  ASSERT_TRUE(watch->Read(&update));
  EXPECT_EQ(update.status(), HealthCheckResponse::SERVING);

  service->Signal(SIGTERM);
  // The stop must show in this order: one update to NOT_SERVING, then the end of the stream, then
  // an OK status. A stream that was simply cut would fail at the first step.
  ASSERT_TRUE(watch->Read(&update));
  EXPECT_EQ(update.status(), HealthCheckResponse::NOT_SERVING);
  EXPECT_FALSE(watch->Read(&update));
  EXPECT_TRUE(watch->Finish().ok());
  EXPECT_EQ(service->WaitExit(10s), 0);
}

// A reflection stream waiting for its client's next request must not hold
// the stop either: it ends with UNAVAILABLE, in both versions.
template <typename ServerReflection, typename Request, typename Response>
void CheckIdleReflectionStreamEndsAtStop() {
  // Each version gets a service of its own, because the test ends by stopping it.
  const int port = FreePort();
  auto service = StartService(port, {"-port", std::to_string(port)});
  auto stub = ServerReflection::NewStub(Connect(port));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 30s);  // fails, rather than hangs, if held
  auto stream = stub->ServerReflectionInfo(&context);
  Request request;
  request.set_list_services("");
  // One full exchange first, so that the service is certain to have the stream open and to be
  // waiting for the next request when the signal comes.
  ASSERT_TRUE(stream->Write(request));
  Response answer;
  ASSERT_TRUE(stream->Read(&answer));

  const auto signalled = std::chrono::steady_clock::now();
  service->Signal(SIGTERM);
  // The client has not called WritesDone, so a read that returns false means that the service
  // ended the stream by itself.
  EXPECT_FALSE(stream->Read(&answer));
  grpc::Status status = stream->Finish();
  EXPECT_EQ(status.error_code(), grpc::UNAVAILABLE) << status.error_message();
  // gRPC also reports UNAVAILABLE for a lost connection; the text shows that the service closed
  // the stream on purpose.
  EXPECT_EQ(status.error_message(), "server is stopping");
  EXPECT_EQ(service->WaitExit(10s), 0);
  // Tighter than the 10 s allowed for the exit, which only keep the test from hanging. It relies
  // on the short client polling interval set in the helpers: the default of 5 s could exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
}

TEST(StopTest, TerminationWithIdleReflectionStreamEndsPromptly) {
  {
    SCOPED_TRACE("v1");
    CheckIdleReflectionStreamEndsAtStop<grpc::reflection::v1::ServerReflection,
                                        grpc::reflection::v1::ServerReflectionRequest,
                                        grpc::reflection::v1::ServerReflectionResponse>();
  }
  {
    SCOPED_TRACE("v1alpha");
    CheckIdleReflectionStreamEndsAtStop<grpc::reflection::v1alpha::ServerReflection,
                                        grpc::reflection::v1alpha::ServerReflectionRequest,
                                        grpc::reflection::v1alpha::ServerReflectionResponse>();
  }
}

// ---------------------------------------------------------------------------
// Log level and listen address.

// At the info level a call leaves its summary line, and none of the debug
// lines (the default level's log is held to the golden test).
TEST(LogLevelTest, InfoLeavesOutDebugLinesAndSummarizesEachCall) {
  const int port = FreePort();
  auto service = StartService(port, {"-port", std::to_string(port), "-log-level=info"});
  // The generated stubs and the generic ones share this channel. The calls run one after another,
  // so their summaries have a fixed order in the log.
  std::shared_ptr<grpc::Channel> channel = Connect(port);
  auto stub = ModelClassificationService::NewStub(channel);

  modelservice::LoadedModelList request;
  // Only the ids are set. The same three models are sent again in the grouping call below, so both
  // summaries must count 3.
  for (const char* id : {"gpt-4o", "claude-3-5-sonnet-20241022", "llama-3.3-70b"}) request.add_models()->set_id(id);
  {
    grpc::ClientContext context;
    modelservice::ClassifiedModelResponse response;
    ASSERT_TRUE(stub->ClassifyModels(&context, request, &response).ok());
  }
  {
    grpc::ClientContext context;
    modelservice::ClassificationCriteria criteria;
    modelservice::ClassifiedModelResponse response;
    ASSERT_TRUE(stub->ClassifyModelsWithCriteria(&context, criteria, &response).ok());
  }
  {
    // Field 1 with a length running past the end: no LoadedModelList.
    grpc::GenericStub generic(channel);
    grpc::ClientContext context;
    // 0x0a is 1 << 3 | 2, field 1 with a length, and 0x7f announces 127 bytes, of which none
    // follow. A generated stub could not send this, as it encodes only well-formed messages.
    const grpc::Slice bytes(std::string("\x0a\x7f"));
    grpc::ByteBuffer body(&bytes, 1);
    grpc::ByteBuffer answer;
    std::promise<grpc::Status> done;
    generic.UnaryCall(&context, "/modelservice.ModelClassificationService/ClassifyModels", grpc::StubOptions(), &body,
                      &answer, [&done](grpc::Status status) { done.set_value(std::move(status)); });
    // Waiting for the callback here keeps the buffers and the context alive until the call is
    // over, and puts its summary before that of the next call.
    EXPECT_EQ(done.get_future().get().error_code(), grpc::INTERNAL);
  }
  {
    grpc::ClientContext context;
    modelservice::GroupModelsRequest group;
    *group.mutable_models() = request.models();
    modelservice::ClassifiedModelResponse response;
    ASSERT_TRUE(modelservice::ModelGroupingService::NewStub(channel)->GroupModels(&context, group, &response).ok());
  }
  {
    // Criteria with no properties and a field past its end: no GroupModelsRequest.
    grpc::GenericStub generic(channel);
    grpc::ClientContext context;
    // 0x12 is 2 << 3 | 2, so field 2 is the one that announces 127 missing bytes here.
    const grpc::Slice bytes(std::string("\x12\x7f"));
    grpc::ByteBuffer body(&bytes, 1);
    grpc::ByteBuffer answer;
    std::promise<grpc::Status> done;
    generic.UnaryCall(&context, "/modelservice.ModelGroupingService/GroupModels", grpc::StubOptions(), &body, &answer,
                      [&done](grpc::Status status) { done.set_value(std::move(status)); });
    EXPECT_EQ(done.get_future().get().error_code(), grpc::INTERNAL);
  }
  service->Signal(SIGTERM);
  ASSERT_EQ(service->WaitExit(30s), 0);
  // The log is judged as a whole, also for lines that must be absent, so it has to be complete
  // first.
  ASSERT_TRUE(service->err().WaitForEnd(10s));

  // Durations vary from run to run, so ", 0.4 ms" becomes ", X ms". A duration without exactly one
  // decimal is left as it is and fails the comparison.
  static const std::regex kDuration(R"(, \d+\.\d ms$)");
  std::vector<std::string> summaries;
  for (const std::string& message : LogMessages(service->err().Text())) {
    // "[DEBUG] " has 8 characters. For a shorter message substr returns what there is, so no
    // length check is needed.
    EXPECT_NE(message.substr(0, 8), "[DEBUG] ") << message;
    // rfind with position 0 can match only at the start of the text. The first prefix also covers
    // ClassifyModelsWithCriteria.
    if (message.rfind("ClassifyModels", 0) == 0 || message.rfind("GroupModels", 0) == 0) {
      summaries.push_back(std::regex_replace(message, kDuration, ", X ms"));
    }
  }
  // One summary for each of the five calls, in the order they were made. The two unreadable
  // requests show "?" for the number of models and the status INTERNAL.
  EXPECT_EQ(summaries, (std::vector<std::string>{
                           "ClassifyModels: 3 models, OK, X ms", "ClassifyModelsWithCriteria: 0 models, OK, X ms",
                           "ClassifyModels: ? models, INTERNAL, X ms", "GroupModels: 3 models, OK, X ms",
                           "GroupModels: ? models, INTERNAL, X ms"}));
  // Two calls carried three models, but only the classification may log this line; the grouping
  // call must not add a second.
  EXPECT_EQ(Count(service->err().Text(), "Received request to classify 3 models"), 1u);
}

// The local addresses of this machine other than 127.0.0.1, IPv6 ones in
// brackets.
std::vector<std::string> OtherLocalAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* interfaces = nullptr;
  // On failure the list is empty, which the test treats like a machine without other addresses.
  if (getifaddrs(&interfaces) != 0) return addresses;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null pointer here.
    if (entry->ifa_addr == nullptr) continue;
    // INET6_ADDRSTRLEN leaves room for the text of either family, so one buffer serves both
    // branches.
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof(text));
      if (std::string(text) != "127.0.0.1") addresses.push_back(text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) continue;  // needs a scope to be reached
      inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof(text));
      // The brackets are how Accepts recognizes an IPv6 address.
      addresses.push_back("[" + std::string(text) + "]");
    }
  }
  // Frees the whole list at once, and only after the loop, since the entries point into it.
  freeifaddrs(interfaces);
  return addresses;
}

// Whether a TCP connection to host (numeric, IPv6 in brackets) and port is
// accepted.
bool Accepts(const std::string& host, int port) {
  // Large enough and suitably aligned for either address family; which one it holds is decided by
  // the branch below.
  sockaddr_storage address{};
  socklen_t length;
  // Looks at the first character, so host must not be empty.
  if (host.front() == '[') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    // Strips the brackets, which inet_pton does not accept: "[::1]" has 5 characters, and the 3
    // from index 1 are "::1".
    inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  // ss_family overlays the family field that the chosen branch has set, so the socket matches the
  // address.
  const int fd = socket(address.ss_family, SOCK_STREAM, 0);
  // Without a socket there is no attempt to connect, and the result is false, the same as for a
  // refused connection.
  const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  if (fd >= 0) close(fd);
  return connected;
}

TEST(ListenTest, BoundToLoopbackAnswersThereAndNowhereElse) {
  const int port = FreePort();
  auto service = StartService(port, {"-port", std::to_string(port), "-listen", "127.0.0.1"});
  auto health = Health::NewStub(Connect(port));
  grpc::ClientContext context;
  HealthCheckRequest request;
  HealthCheckResponse response;
  ASSERT_TRUE(health->Check(&context, request, &response).ok());
  EXPECT_EQ(response.status(), HealthCheckResponse::SERVING);

  const std::vector<std::string> others = OtherLocalAddresses();
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(Accepts(other, port));
  }
  // The counterpart to the refusals above: it shows that the probe does report an open port, so
  // its false results carry weight.
  EXPECT_TRUE(Accepts("127.0.0.1", port));
  service->Signal(SIGTERM);
  EXPECT_EQ(service->WaitExit(30s), 0);
  // GTEST_SKIP returns from the test, so it comes last: the loopback checks and the clean exit are
  // still verified on a machine with no other address.
  if (others.empty()) GTEST_SKIP() << "no local address but 127.0.0.1 to check the service is not reachable at";
}

}  // namespace
}  // namespace integration
