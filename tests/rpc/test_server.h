// An in-process server built by the host's own StartServer, serving a small
// echo service whose calls the test can hold open.
#ifndef TESTS_HOST_TEST_SERVER_H_
#define TESTS_HOST_TEST_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <grpcpp/grpcpp.h>

#include "rpc/server.h"
#include "testdata/rpc_test.grpc.pb.h"

namespace rpctest {

// Echoes the text back. While held, every call waits inside the service
// until Release.
class HeldEcho final : public Echo::Service {
 public:
  grpc::Status Say(grpc::ServerContext* context, const Probe* request, Probe* response) override;
  void Hold();
  void Release();
  // True once a call has entered Say, within the timeout.
  bool WaitEntered(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int entered_ = 0;
};

class TestServer {
 public:
  // Starts on a free port; fails the current test when it cannot.
  TestServer();
  ~TestServer();

  rpc::RunningServer* server() { return server_.get(); }
  HeldEcho& echo() { return echo_; }
  int port() const { return port_; }
  std::shared_ptr<grpc::Channel> NewChannel() const;

 private:
  HeldEcho echo_;
  rpc::RunningCalls calls_;  // the echo counts none
  std::unique_ptr<rpc::RunningServer> server_;
  int port_ = 0;
};

}  // namespace rpctest

#endif  // TESTS_HOST_TEST_SERVER_H_
