// Starting the real service for a test and connecting gRPC clients to it.
#ifndef TESTS_INTEGRATION_SERVICE_HELPERS_H_
#define TESTS_INTEGRATION_SERVICE_HELPERS_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "service_process.h"

namespace integration {

// Generous: sanitizer builds start slowly.
constexpr std::chrono::seconds kStartTimeout{60};

// The banner the service prints once it serves on `port`.
std::string Banner(int port);

// Starts the service with the arguments and waits until it has printed its
// banner for `port`; fails the current test otherwise.
std::unique_ptr<ServiceProcess> StartService(int port, const std::vector<std::string>& args,
                                             const std::map<std::string, std::string>& environment = {});

// A channel to the service on loopback, without message size limits.
std::shared_ptr<grpc::Channel> Connect(int port);

// Sends `body` byte for byte as the one message of a unary call of `method`
// (a full method path); the call's status, and on success the answer's
// bytes in *answer when given.
grpc::Status SendRaw(const std::shared_ptr<grpc::Channel>& channel, const std::string& method, const std::string& body,
                     std::string* answer = nullptr, std::chrono::milliseconds deadline = std::chrono::seconds(30));

// A test suite whose tests share one service, started on a free port before
// the first test and stopped with SIGTERM after the last, which must end it
// with status 0.
class SharedServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static int port_;
  static ServiceProcess* service_;
};

}  // namespace integration

#endif  // TESTS_INTEGRATION_SERVICE_HELPERS_H_
