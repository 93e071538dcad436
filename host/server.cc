#include "host/server.h"

#include "host/reflection.h"

namespace host {
namespace {

constexpr int kMaxConcurrentStreams = 100;

}  // namespace

void RunningServer::Stop() {
  streams_->EndAll();
  server_->Shutdown();
}

base::Result<std::unique_ptr<RunningServer>> StartServer(const PortClaim& claim,
                                                         const std::vector<ServedService>& services,
                                                         std::shared_ptr<grpc::ServerCredentials> credentials) {
  if (credentials == nullptr) credentials = grpc::InsecureServerCredentials();
  auto streams = std::make_unique<OpenStreams>();
  auto health = std::make_unique<HealthService>(streams.get());
  health->SetServingStatus("", true);
  for (const ServedService& served : services) health->SetServingStatus(served.name, true);

  grpc::ServerBuilder builder;
  int selectedPort = 0;
  const std::string address = claim.ServerAddress();
  builder.AddListeningPort(address, credentials, &selectedPort);
  builder.SetMaxReceiveMessageSize(static_cast<int>(models::kMaxMessageBytes));
  builder.SetMaxSendMessageSize(static_cast<int>(models::kMaxMessageBytes));
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // At most 100 streams open at once on one connection. It binds a client
  // that acknowledges the server's SETTINGS, as HTTP/2 stacks do: one that
  // pipelined 100 000 one-model calls and never read an answer grew the
  // process by 13 MiB with it (its connection is ended once it exceeds the
  // limit), by 1 087 MiB without. A client that never acknowledges is not
  // bound by it, nor by any other transport setting of gRPC 1.51 (tried:
  // connection age with grace, resource quota, keepalive, lookahead, write
  // buffer and read sizes): such clients, and rapid-reset floods, are held
  // off by the nginx settings shipped in deploy/. Honest clients queue
  // calls beyond 100 at once on one connection.
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams);
  builder.RegisterService(health.get());
  for (const ServedService& served : services) builder.RegisterService(served.service);
  builder.SetOption(MakeReflectionOption(streams.get()));

  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr || selectedPort == 0) {
    return base::Result<std::unique_ptr<RunningServer>>::Failure("gRPC server could not start on " + address);
  }
  return std::make_unique<RunningServer>(std::move(streams), std::move(health), std::move(credentials),
                                         std::move(server));
}

}  // namespace host
