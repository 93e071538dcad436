/*
 * Keeps a table of statuses by service name, answers Check from it and pushes its changes to the
 * open Watch streams. A Watcher joins OpenStreams first and then the service's own set, gets the
 * current status, and afterwards every change that SetServingStatus sends it. The service's lock
 * is held while watchers are sent to, and each Watcher takes its own lock inside it, so a Watcher
 * must not call back into the service while holding its own lock.
 */
#include "rpc/health_service.h"

#include <chrono>

namespace rpc {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

// One open Watch stream. At most one write is in flight; a status that comes
// meanwhile waits in pending_ (only the latest counts). Deletes itself when
// gRPC is done with the call.
class HealthService::Watcher final : public grpc::ServerWriteReactor<HealthCheckResponse>, public OpenStreams::Stream {
 public:
  Watcher(HealthService* service, std::string name) : service_(service), name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Sends a status, now or after the write in flight.
  void Send(ServingStatus status) {
    std::lock_guard<std::mutex> lock(mu_);
    // Once the stream is finished or about to end, a further write would follow the final message,
    // so late statuses are dropped.
    if (finished_ || ending_) return;
    if (writing_) {
      // With SERVING in flight, a NOT_SERVING and then a SERVING leave only the last one here, so
      // the client may read SERVING twice in a row.
      pending_ = status;
      hasPending_ = true;
      return;
    }
    writeLocked(status);
  }

  // Sends NOT_SERVING as the last message and ends the stream.
  void EndForStop() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_ || ending_) return;
    ending_ = true;
    // With a write in flight the last message has to wait; OnWriteDone sees ending_ and sends it,
    // ahead of any pending status, which is then lost.
    if (!writing_) finishWithLastWriteLocked();
  }

  void OnWriteDone(bool ok) override {
    std::lock_guard<std::mutex> lock(mu_);
    writing_ = false;
    // OnCancel may have finished the stream while this write was in flight, and a reactor may be
    // finished only once.
    if (finished_) return;
    if (!ok) {  // the client is gone
      finishLocked(grpc::Status::CANCELLED);
    } else if (ending_) {
      finishWithLastWriteLocked();
    } else if (hasPending_) {
      hasPending_ = false;
      writeLocked(pending_);
    }
  }

  void OnCancel() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!finished_) finishLocked(grpc::Status::CANCELLED);
  }

  void OnDone() override {
    // Leaving both registries must come before the delete. removeWatcher waits for the service's
    // lock, so a SetServingStatus that is still looping over the watchers is done with this one
    // first.
    service_->removeWatcher(this);
    delete this;
  }

 private:
  // The caller holds mu_ and has checked that no write is in flight, since response_ would
  // otherwise change while gRPC reads it.
  void writeLocked(ServingStatus status) {
    response_.set_status(status);
    writing_ = true;
    StartWrite(&response_);
  }

  void finishWithLastWriteLocked() {
    response_.set_status(HealthCheckResponse::NOT_SERVING);
    // Set before the call that both writes and finishes, so that no later Send, OnCancel or
    // OnWriteDone starts another operation.
    finished_ = true;
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  void finishLocked(const grpc::Status& status) {
    finished_ = true;
    Finish(status);
  }

  HealthService* const service_;
  const std::string name_;
  std::mutex mu_;
  HealthCheckResponse response_;  // the message in flight; gRPC reads it until OnWriteDone
  bool writing_ = false;
  bool hasPending_ = false;
  ServingStatus pending_ = HealthCheckResponse::UNKNOWN;
  bool ending_ = false;
  bool finished_ = false;
};

HealthService::HealthService(OpenStreams* streams, metrics::GrpcMetrics* grpcMetrics)
    : streams_(streams),
      checkSeries_(grpcMetrics != nullptr
                       ? &grpcMetrics->ForMethodCountedByService(
                             std::string("/") + grpc::health::v1::Health::service_full_name() + "/Check",
                             metrics::GrpcType::kUnary)
                       : nullptr) {}

void HealthService::SetServingStatus(const std::string& service, bool serving) {
  std::lock_guard<std::mutex> lock(mu_);
  ServingStatus status = serving ? HealthCheckResponse::SERVING : HealthCheckResponse::NOT_SERVING;
  // A name new to the table always notifies, since its watchers were told SERVICE_UNKNOWN until
  // now. Setting a known name to the status it already has tells nobody.
  auto [entry, added] = statuses_.try_emplace(service, status);
  if (!added) {
    if (entry->second == status) return;
    entry->second = status;
  }
  // Sending under the lock gives every watcher the changes in the order in which the table took
  // them.
  for (Watcher* watcher : watchers_) {
    if (watcher->name() == service) watcher->Send(status);
  }
}

grpc::ServerUnaryReactor* HealthService::Check(grpc::CallbackServerContext* context, const HealthCheckRequest* request,
                                               HealthCheckResponse* response) {
  const auto start = std::chrono::steady_clock::now();
  grpc::Status status;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto entry = statuses_.find(request->service());
    if (entry == statuses_.end()) {
      status = grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
    } else {
      response->set_status(entry->second);
    }
  }
  if (checkSeries_ != nullptr) {
    checkSeries_->Started();
    checkSeries_->Received();
    // A call that ends with NOT_FOUND sends no response message, so only its start, receipt and
    // status are counted.
    if (status.ok()) checkSeries_->Sent();
    checkSeries_->Handled(static_cast<int>(status.error_code()),
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(status);
  return reactor;
}

grpc::ServerWriteReactor<HealthCheckResponse>* HealthService::Watch(grpc::CallbackServerContext* /*context*/,
                                                                    const HealthCheckRequest* request) {
  auto* watcher = new Watcher(this, request->service());
  // A refused stream never enters watchers_; it still ends through OnDone, where erasing an absent
  // entry does nothing.
  if (!streams_->Add(watcher)) {
    watcher->EndForStop();
    return watcher;
  }
  // Joining the set and sending the first status under one lock means that no change can slip in
  // between and be missed, or be overtaken by an older status.
  std::lock_guard<std::mutex> lock(mu_);
  watchers_.insert(watcher);
  watcher->Send(statusLocked(request->service()));
  return watcher;
}

HealthService::ServingStatus HealthService::statusLocked(const std::string& service) const {
  auto entry = statuses_.find(service);
  return entry == statuses_.end() ? HealthCheckResponse::SERVICE_UNKNOWN : entry->second;
}

void HealthService::removeWatcher(Watcher* watcher) {
  // Done before mu_ is taken, as Add is in Watch, so that the two locks are not nested here.
  streams_->Remove(watcher);
  std::lock_guard<std::mutex> lock(mu_);
  watchers_.erase(watcher);
}

}  // namespace rpc
