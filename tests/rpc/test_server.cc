/*
 * Runs a real server on a system-chosen port around an echo service that can be held. One mutex
 * and one condition variable carry both signals: a call announcing its entry, and the test letting
 * it go.
 */
#include "test_server.h"

#include <gtest/gtest.h>

#include "rpc/listener.h"

namespace rpctest {

grpc::Status HeldEcho::Say(grpc::ServerContext* /*context*/, const Probe* request, Probe* response) {
  std::unique_lock<std::mutex> lock(mu_);
  ++entered_;
  cv_.notify_all();
  // The wait gives up the mutex, so Hold, Release and WaitEntered can still get in while calls are
  // parked here.
  cv_.wait(lock, [this] { return !held_; });
  response->set_text(request->text());
  return grpc::Status::OK;
}

void HeldEcho::Hold() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = true;
}

void HeldEcho::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = false;
  cv_.notify_all();
}

bool HeldEcho::WaitEntered(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // The entry count never goes down, so after the first call this returns true at once.
  return cv_.wait_for(lock, timeout, [this] { return entered_ > 0; });
}

TestServer::TestServer() {
  base::Result<std::unique_ptr<rpc::PortClaim>> claimed = rpc::ClaimPort("0");
  if (!claimed.ok()) {
    ADD_FAILURE() << claimed.error();
    return;
  }
  base::Result<std::unique_ptr<rpc::RunningServer>> started =
      rpc::StartServer(*claimed.value(), {{&echo_, "rpctest.Echo"}}, calls_);
  if (!started.ok()) {
    ADD_FAILURE() << started.error();
    return;
  }
  server_ = std::move(started).value();
  port_ = claimed.value()->port();
}

TestServer::~TestServer() {
  // Release comes before Stop because Stop waits for running calls, and a call still held would
  // never finish.
  echo_.Release();
  if (server_ != nullptr) server_->Stop();
}

std::shared_ptr<grpc::Channel> TestServer::NewChannel() const {
  return grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials());
}

}  // namespace rpctest
