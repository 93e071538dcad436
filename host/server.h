// Building, starting and stopping the gRPC server of the service.
#ifndef HOST_SERVER_H_
#define HOST_SERVER_H_

#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "handlers/classification_handler.h"
#include "host/health_service.h"
#include "host/listener.h"

namespace host {

// A started server with its health service.
class RunningServer {
 public:
  RunningServer(std::unique_ptr<HealthService> health, std::unique_ptr<grpc::Server> server)
      : health_(std::move(health)), server_(std::move(server)) {}

  // Blocks until the server has stopped.
  void Wait() { server_->Wait(); }

  // Stops gracefully: no new calls; running calls finish without a time
  // limit. Health Watch streams are ended first, as they would otherwise hold
  // the stop forever.
  void Stop();

 private:
  // Declared first so that it outlives the server that calls into it.
  const std::unique_ptr<HealthService> health_;
  const std::unique_ptr<grpc::Server> server_;
};

// The started server, or why it could not start.
struct ServerResult {
  std::unique_ptr<RunningServer> server;
  std::string error;  // empty on success
};

// Builds and starts a plaintext server on the claimed port with the message
// limits, no interceptors, SO_REUSEPORT off (a busy port must fail, not be
// shared), the health service with "" and serviceName SERVING, the given
// service and reflection in both versions. The claim may be released once
// this returns.
[[nodiscard]] ServerResult StartServer(const PortClaim& claim, grpc::Service* service,
                                       const std::string& serviceName);

}  // namespace host

#endif  // HOST_SERVER_H_
