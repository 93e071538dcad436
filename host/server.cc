/*
 * Builds a gRPC server on the claimed addresses and later shuts it down in stages. StartServer
 * registers the given service beside health and reflection, which share one OpenStreams, and hands
 * everything to a RunningServer. Stop ends those streams first, then refuses or drains calls
 * through the shared RunningCalls, and shuts gRPC down last.
 */
#include "host/server.h"

#include <vector>

#include "host/reflection.h"
#include "host/unsent_bytes.h"

namespace host {

void RunningServer::Stop(std::chrono::steady_clock::time_point deadline) {
  streams_->EndAll();
  calls_.Stop();
  // gRPC closes a connection as soon as its last call has ended, so the
  // answers must have reached their clients first.
  if (calls_.WaitUntilNone(deadline)) WaitUntilAcknowledged(port_, deadline);
  // max() means no limit; carried into the conversion below, it would overflow the system clock's
  // 64-bit nanosecond count.
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    server_->Shutdown();
    return;
  }
  // gRPC cancels what is left at the deadline, which may have passed.
  const auto left = deadline - std::chrono::steady_clock::now();
  // The time left is moved to the system clock: 3 s left becomes now + 3 s, and a negative rest
  // gives a past deadline.
  server_->Shutdown(std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
}

base::Result<std::unique_ptr<RunningServer>> StartServer(const PortClaim& claim, grpc::Service* service,
                                                         const std::string& serviceName, RunningCalls& calls) {
  auto streams = std::make_unique<OpenStreams>();
  auto health = std::make_unique<HealthService>(streams.get());
  health->SetServingStatus("", true);
  health->SetServingStatus(serviceName, true);

  grpc::ServerBuilder builder;
  const std::vector<std::string> addresses = claim.ServerAddresses();
  // gRPC writes each bound port through a pointer into this vector, so it must not grow before
  // BuildAndStart; 0 means not bound.
  std::vector<int> selectedPorts(addresses.size(), 0);
  for (size_t i = 0; i < addresses.size(); ++i) {
    builder.AddListeningPort(addresses[i], grpc::InsecureServerCredentials(), &selectedPorts[i]);
  }
  builder.SetMaxReceiveMessageSize(static_cast<int>(models::kMaxMessageBytes));
  builder.SetMaxSendMessageSize(static_cast<int>(models::kMaxMessageBytes));
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(health.get());
  builder.RegisterService(service);
  builder.SetOption(MakeReflectionOption(streams.get()));

  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  bool allSelected = true;
  // One unbound address fails the whole start: ports {8080, 0} are refused.
  for (int selected : selectedPorts) allSelected = allSelected && selected != 0;
  if (server == nullptr || !allSelected) {
    std::string all;
    for (const std::string& address : addresses) all += (all.empty() ? "" : " ") + address;
    return base::Result<std::unique_ptr<RunningServer>>::Failure("gRPC server could not start on " + all);
  }
  return std::make_unique<RunningServer>(claim.port(), calls, std::move(streams), std::move(health), std::move(server));
}

}  // namespace host
