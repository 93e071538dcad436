#include "rpc/server.h"

#include <vector>

#include "rpc/metrics_interceptor.h"
#include "rpc/reflection.h"
#include "rpc/unsent_bytes.h"

namespace rpc {
namespace {

constexpr int kMaxConcurrentStreams = 100;

}  // namespace

void RunningServer::Stop(std::chrono::steady_clock::time_point deadline) {
  streams_->EndAll();
  calls_.Stop();
  // gRPC closes a connection as soon as its last call has ended, so the
  // answers must have reached their clients first.
  if (calls_.WaitUntilNone(deadline)) WaitUntilAcknowledged(port_, deadline);
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    server_->Shutdown();
    return;
  }
  // gRPC cancels what is left at the deadline, which may have passed.
  const auto left = deadline - std::chrono::steady_clock::now();
  server_->Shutdown(std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
}

base::Result<std::unique_ptr<RunningServer>> StartServer(const PortClaim& claim,
                                                         const std::vector<ServedService>& services,
                                                         RunningCalls& calls,
                                                         std::shared_ptr<grpc::ServerCredentials> credentials,
                                                         metrics::GrpcMetrics* grpcMetrics) {
  if (credentials == nullptr) credentials = grpc::InsecureServerCredentials();
  auto streams = std::make_unique<OpenStreams>();
  auto health = std::make_unique<HealthService>(streams.get(), grpcMetrics);
  health->SetServingStatus("", true);
  for (const ServedService& served : services) health->SetServingStatus(served.name, true);

  grpc::ServerBuilder builder;
  const std::vector<std::string> addresses = claim.ServerAddresses();
  std::vector<int> selectedPorts(addresses.size(), 0);
  for (size_t i = 0; i < addresses.size(); ++i) {
    builder.AddListeningPort(addresses[i], credentials, &selectedPorts[i]);
  }
  builder.SetMaxReceiveMessageSize(static_cast<int>(models::kMaxMessageBytes));
  builder.SetMaxSendMessageSize(static_cast<int>(models::kMaxMessageBytes));
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // At most 100 streams open at once on one connection. It binds a client
  // that acknowledges the server's SETTINGS, as HTTP/2 stacks do: such a
  // client that pipelines calls and never reads an answer has its connection
  // ended once it exceeds the limit, and costs the process a few MiB rather
  // than a GiB. A client that never acknowledges is bound by no transport
  // setting of gRPC 1.51 (docs/security.md, "What one client can do", has
  // the figures of each); such clients, and rapid-reset floods, are held off
  // by the nginx settings shipped in deploy/. Honest clients queue calls
  // beyond 100 at once on one connection.
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams);
  builder.RegisterService(health.get());
  for (const ServedService& served : services) builder.RegisterService(served.service);
  builder.SetOption(MakeReflectionOption(streams.get()));
  InterceptorFactories interceptors = MetricsInterceptors(grpcMetrics);
  if (!interceptors.empty()) builder.experimental().SetInterceptorCreators(std::move(interceptors));

  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  bool allSelected = true;
  for (int selected : selectedPorts) allSelected = allSelected && selected != 0;
  if (server == nullptr || !allSelected) {
    std::string all;
    for (const std::string& address : addresses) all += (all.empty() ? "" : " ") + address;
    return base::Result<std::unique_ptr<RunningServer>>::Failure("gRPC server could not start on " + all);
  }
  return std::make_unique<RunningServer>(claim.port(), calls, std::move(streams), std::move(health),
                                         std::move(credentials), std::move(server));
}

}  // namespace rpc
