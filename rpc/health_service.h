// The standard health-checking service grpc.health.v1.Health: Check answers
// from a table of statuses by service name ("" is the server as a whole),
// Watch streams the status of one name and every change of it.
//
// gRPC 1.51's default health service keeps a Watch stream open through a
// graceful stop, and a stop without deadline then never ends. Here every
// Watch stream takes part in the host's OpenStreams, which the stop ends.
//
// Check counts its own calls in the gRPC metrics: health checks come often
// and cost little, and gRPC's interceptor would add nearly a third to each.
#ifndef RPC_HEALTH_SERVICE_H_
#define RPC_HEALTH_SERVICE_H_

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "grpc/health/v1/health.grpc.pb.h"
#include "metrics/grpc_metrics.h"
#include "rpc/open_streams.h"

namespace rpc {

class HealthService final : public grpc::health::v1::Health::CallbackService {
 public:
  // Watch streams join `streams`, and Check calls are counted in
  // `grpcMetrics` (null: not counted); both must outlive this service.
  explicit HealthService(OpenStreams* streams, metrics::GrpcMetrics* grpcMetrics = nullptr);
  HealthService(const HealthService&) = delete;
  HealthService& operator=(const HealthService&) = delete;

  // Sets the status of a service name, SERVING or NOT_SERVING, and tells its
  // watchers.
  void SetServingStatus(const std::string& service, bool serving);

  // The name's status; NOT_FOUND for a name not in the table.
  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::health::v1::HealthCheckResponse* response) override;

  // The name's status now (SERVICE_UNKNOWN for a name not in the table) and
  // after every change, until the client leaves. When the server stops, the
  // stream gets a last NOT_SERVING and ends with status OK; a Watch that
  // starts during the stop gets the same at once. Check keeps answering from
  // the unchanged table.
  grpc::ServerWriteReactor<grpc::health::v1::HealthCheckResponse>* Watch(
      grpc::CallbackServerContext* context, const grpc::health::v1::HealthCheckRequest* request) override;

 private:
  class Watcher;
  using ServingStatus = grpc::health::v1::HealthCheckResponse::ServingStatus;

  ServingStatus statusLocked(const std::string& service) const;
  void removeWatcher(Watcher* watcher);

  OpenStreams* const streams_;
  metrics::GrpcMethodMetrics* const checkSeries_;  // null: not counted
  std::mutex mu_;                                  // guards everything below; taken before any Watcher's own lock
  std::map<std::string, ServingStatus> statuses_;
  std::set<Watcher*> watchers_;
};

}  // namespace rpc

#endif  // RPC_HEALTH_SERVICE_H_
