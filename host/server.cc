#include "host/server.h"

#include "host/reflection.h"

namespace host {

void RunningServer::Stop() {
  streams_->EndAll();
  server_->Shutdown();
}

base::Result<std::unique_ptr<RunningServer>> StartServer(const PortClaim& claim,
                                                         const std::vector<ServedService>& services) {
  auto streams = std::make_unique<OpenStreams>();
  auto health = std::make_unique<HealthService>(streams.get());
  health->SetServingStatus("", true);
  for (const ServedService& served : services) health->SetServingStatus(served.name, true);

  grpc::ServerBuilder builder;
  int selectedPort = 0;
  const std::string address = claim.ServerAddress();
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &selectedPort);
  builder.SetMaxReceiveMessageSize(static_cast<int>(models::kMaxMessageBytes));
  builder.SetMaxSendMessageSize(static_cast<int>(models::kMaxMessageBytes));
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(health.get());
  for (const ServedService& served : services) builder.RegisterService(served.service);
  builder.SetOption(MakeReflectionOption(streams.get()));

  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr || selectedPort == 0) {
    return base::Result<std::unique_ptr<RunningServer>>::Failure("gRPC server could not start on " + address);
  }
  return std::make_unique<RunningServer>(std::move(streams), std::move(health), std::move(server));
}

}  // namespace host
