// Building, starting and stopping the gRPC server of the service.
#ifndef RPC_SERVER_H_
#define RPC_SERVER_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "base/result.h"
#include "handlers/classification_handler.h"
#include "metrics/grpc_metrics.h"
#include "rpc/health_service.h"
#include "rpc/listener.h"
#include "rpc/open_streams.h"
#include "rpc/running_calls.h"

namespace rpc {

// A started server with its health service and its open streams.
class RunningServer {
 public:
  RunningServer(int port, RunningCalls& calls, std::unique_ptr<OpenStreams> streams,
                std::unique_ptr<HealthService> health, std::shared_ptr<grpc::ServerCredentials> credentials,
                std::unique_ptr<grpc::Server> server)
      : port_(port),
        calls_(calls),
        streams_(std::move(streams)),
        health_(std::move(health)),
        credentials_(std::move(credentials)),
        server_(std::move(server)) {}

  // Blocks until the server has stopped.
  void Wait() { server_->Wait(); }

  // Stops, in this order: open streams (health Watch, reflection), which
  // would otherwise hold the stop for ever, are ended, and new calls are
  // refused with UNAVAILABLE; the calls begun before, including those whose
  // request is still arriving, run to their end; their answers are waited
  // for until the clients have acknowledged every byte; then gRPC shuts
  // down, refusing new connections. Whatever still runs at `deadline` is
  // cancelled; time_point::max() means no limit. Returns once the server has
  // stopped.
  void Stop(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

 private:
  const int port_;
  RunningCalls& calls_;
  // Declared before the server, which calls into them, so that they outlive it.
  const std::unique_ptr<OpenStreams> streams_;
  const std::unique_ptr<HealthService> health_;
  const std::shared_ptr<grpc::ServerCredentials> credentials_;  // TLS credentials call back into their owner
  const std::unique_ptr<grpc::Server> server_;
};

// A service to register, and the name under which health reports it SERVING.
struct ServedService {
  grpc::Service* service;
  std::string name;
};

// Builds and starts the server on the claimed port with `services`, health
// (SERVING for the whole server and under each name) and reflection:
// plaintext, or with the credentials when they are given (they are kept as
// long as the server). The services count their calls in `calls`, which
// must outlive the server. With `grpcMetrics` (which must outlive it too),
// every call of every method is counted there: by the method's own service
// where it counts them, else by an interceptor.
base::Result<std::unique_ptr<RunningServer>> StartServer(const PortClaim& claim,
                                                         const std::vector<ServedService>& services,
                                                         RunningCalls& calls,
                                                         std::shared_ptr<grpc::ServerCredentials> credentials = nullptr,
                                                         metrics::GrpcMetrics* grpcMetrics = nullptr);

}  // namespace rpc

#endif  // RPC_SERVER_H_
