// Starting the real service for a test and connecting gRPC clients to it.
#ifndef TESTS_INTEGRATION_SERVICE_HELPERS_H_
#define TESTS_INTEGRATION_SERVICE_HELPERS_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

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

}  // namespace integration

#endif  // TESTS_INTEGRATION_SERVICE_HELPERS_H_
