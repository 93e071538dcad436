/*
 * Starts service processes and gives tests two ways to call them on loopback: a channel for
 * generated stubs, and a call that sends raw message bytes. Waiting for the banner comes before
 * connecting, and a process is signalled before its exit is awaited. The shared suite holds one
 * port and one process in static members from set-up to tear-down.
 */
#include "service_helpers.h"

#include <signal.h>

#include <cstdlib>
#include <future>
#include <vector>

#include <grpcpp/generic/generic_stub.h>

namespace integration {
namespace {

// A sync gRPC client reads its idle connections only when its backup poller
// runs, every 5 s by default; the service's graceful stop waits for that
// reading (of its last frames), which would add seconds to every stop. Set
// before main, so before gRPC reads its configuration.
const bool kFastClientPolling = [] {
  // The last argument, 0, keeps a value that the environment already has.
  setenv("GRPC_CLIENT_CHANNEL_BACKUP_POLL_INTERVAL_MS", "50", 0);
  return true;
}();

}  // namespace

std::string Banner(int port) {
  return "Model Classification Service starting on port " + std::to_string(port) + "...\n";
}

std::unique_ptr<ServiceProcess> StartService(int port, const std::vector<std::string>& args,
                                             const std::map<std::string, std::string>& environment) {
  EXPECT_TRUE(kFastClientPolling);
  auto process = std::make_unique<ServiceProcess>(args, environment);
  // A missing banner is a non-fatal failure, so the caller still receives the process.
  EXPECT_TRUE(process->out().WaitFor(Banner(port), kStartTimeout)) << "no banner; stderr:\n" << process->err().Text();
  return process;
}

std::shared_ptr<grpc::Channel> Connect(int port) {
  grpc::ChannelArguments arguments;
  // -1 lifts the limit; gRPC's default for received messages is 4 MB.
  arguments.SetMaxReceiveMessageSize(-1);
  arguments.SetMaxSendMessageSize(-1);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), arguments);
}

grpc::Status SendRaw(const std::shared_ptr<grpc::Channel>& channel, const std::string& method, const std::string& body,
                     std::string* answer, std::chrono::milliseconds deadline) {
  grpc::GenericStub stub(channel);
  grpc::Slice slice(body);
  grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  std::promise<grpc::Status> result;
  stub.UnaryCall(&context, method, grpc::StubOptions(), &request, &response,
                 [&result](grpc::Status status) { result.set_value(std::move(status)); });
  // Blocks until the callback has run, so the locals that the call points to outlive it.
  grpc::Status status = result.get_future().get();
  std::vector<grpc::Slice> slices;
  if (answer != nullptr && status.ok() && response.Dump(&slices).ok()) {
    // Appends, so text already in *answer stays in front.
    for (const grpc::Slice& s : slices) answer->append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return status;
}

int SharedServiceTest::port_ = 0;
ServiceProcess* SharedServiceTest::service_ = nullptr;

void SharedServiceTest::SetUpTestSuite() {
  port_ = FreePort();
  // The static pointer now owns the process; the tear-down deletes it.
  service_ = StartService(port_, {"-port", std::to_string(port_)}).release();
}

void SharedServiceTest::TearDownTestSuite() {
  service_->Signal(SIGTERM);
  EXPECT_EQ(service_->WaitExit(std::chrono::seconds(30)), 0) << ExitExcerpt(service_->err().Text());
  delete service_;
  service_ = nullptr;
}

}  // namespace integration
