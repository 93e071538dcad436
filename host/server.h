// Building, starting and stopping the gRPC server of the service.
#ifndef HOST_SERVER_H_
#define HOST_SERVER_H_

#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "base/result.h"
#include "handlers/classification_handler.h"
#include "host/health_service.h"
#include "host/listener.h"
#include "host/open_streams.h"

namespace host {

// A started server with its health service and its open streams.
class RunningServer {
 public:
  RunningServer(std::unique_ptr<OpenStreams> streams, std::unique_ptr<HealthService> health,
                std::unique_ptr<grpc::Server> server)
      : streams_(std::move(streams)), health_(std::move(health)), server_(std::move(server)) {}

  // Blocks until the server has stopped.
  void Wait() { server_->Wait(); }

  // Stops: no new calls; unary calls that run finish without a time limit.
  // Open streams (health Watch, reflection) are ended first, since they
  // would otherwise hold the stop for ever.
  void Stop();

 private:
  // Declared before the server, which calls into them, so that they outlive it.
  const std::unique_ptr<OpenStreams> streams_;
  const std::unique_ptr<HealthService> health_;
  const std::unique_ptr<grpc::Server> server_;
};

// A service to register, and the name under which health reports it SERVING.
struct ServedService {
  grpc::Service* service;
  std::string name;
};

// Builds and starts the server on the claimed port with `services`, health
// (SERVING for the whole server and under each name) and reflection.
base::Result<std::unique_ptr<RunningServer>> StartServer(const PortClaim& claim,
                                                         const std::vector<ServedService>& services);

}  // namespace host

#endif  // HOST_SERVER_H_
