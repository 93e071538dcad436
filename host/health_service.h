// The standard health-checking service grpc.health.v1.Health: Check answers
// from a table of statuses by service name ("" is the server as a whole),
// Watch streams the status of one name and every change of it.
//
// gRPC 1.51's default health service keeps a Watch stream open through a
// graceful stop, and a stop without deadline then never ends. This one ends
// its Watch streams on Shutdown, so the stop waits only for real calls.
#ifndef HOST_HEALTH_SERVICE_H_
#define HOST_HEALTH_SERVICE_H_

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "grpc/health/v1/health.grpc.pb.h"

namespace host {

class HealthService final : public grpc::health::v1::Health::CallbackService {
 public:
  HealthService() = default;
  HealthService(const HealthService&) = delete;
  HealthService& operator=(const HealthService&) = delete;

  // Sets the status of a service name, SERVING or NOT_SERVING, and tells its
  // watchers. Ignored after Shutdown.
  void SetServingStatus(const std::string& service, bool serving);

  // Sends every open Watch stream a last NOT_SERVING and ends it with status
  // OK; later Watch calls get the same at once. Check keeps answering from
  // the unchanged table.
  void Shutdown();

  // The name's status; NOT_FOUND for a name not in the table.
  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::health::v1::HealthCheckResponse* response) override;

  // The name's status now (SERVICE_UNKNOWN for a name not in the table) and
  // after every change, until the client leaves or Shutdown.
  grpc::ServerWriteReactor<grpc::health::v1::HealthCheckResponse>* Watch(
      grpc::CallbackServerContext* context, const grpc::health::v1::HealthCheckRequest* request) override;

 private:
  class Watcher;
  using ServingStatus = grpc::health::v1::HealthCheckResponse::ServingStatus;

  ServingStatus statusLocked(const std::string& service) const;
  void removeWatcher(Watcher* watcher);

  std::mutex mu_;  // guards everything below; taken before any Watcher's own lock
  std::map<std::string, ServingStatus> statuses_;
  std::set<Watcher*> watchers_;
  bool shutdown_ = false;
};

}  // namespace host

#endif  // HOST_HEALTH_SERVICE_H_
