// The model classification service: a gRPC server on one TCP port that
// answers health checks, reflection and the two classification calls, until
// an interrupt or termination signal stops it gracefully.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "classifiers/classifier.h"
#include "handlers/classification_handler.h"
#include "host/classification_service.h"
#include "host/flags.h"
#include "host/library_logs.h"
#include "host/listener.h"
#include "host/server.h"
#include "host/signal_watcher.h"
#include "logging/logger.h"

namespace {

constexpr char kServiceName[] = "modelservice.ModelClassificationService";

// Exit status for the command line, or -1 to go on serving.
int HandleFlagOutcome(const host::FlagParse& parsed, const char* programName) {
  switch (parsed.outcome) {
    case host::FlagOutcome::kRun:
      return -1;
    case host::FlagOutcome::kHelp:
      fputs(host::Usage(programName).c_str(), stderr);
      return 0;
    case host::FlagOutcome::kBadFlag:
      fprintf(stderr, "%s\n%s", parsed.complaint.c_str(), host::Usage(programName).c_str());
      return 2;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can start a thread: every thread inherits the mask.
  host::BlockShutdownSignals();
  host::RouteLibraryLogs();

  const host::FlagParse parsed = host::ParseFlags(std::vector<std::string_view>(argv + 1, argv + argc));
  if (int status = HandleFlagOutcome(parsed, argv[0]); status >= 0) return status;
  const std::string port = host::EffectivePort(parsed.flags, std::getenv("PORT"));

  host::ListenResult listener = host::ClaimPort(port);
  if (listener.claim == nullptr) {
    logging::Logf("Failed to listen: %s", listener.error.c_str());
    return 1;
  }

  const handlers::ModelClassificationHandler handler(classifiers::NewModelClassifier(), parsed.flags.log);
  host::ClassificationService service(handler, std::max(2u, std::thread::hardware_concurrency()));
  host::ServerResult started = host::StartServer(*listener.claim, &service, kServiceName);
  listener.claim.reset();  // gRPC holds the port now
  if (started.server == nullptr) {
    logging::Logf("Failed to serve: %s", started.error.c_str());
    return 1;
  }
  host::RunningServer* server = started.server.get();

  printf("Model Classification Service starting on port %s...\n", port.c_str());
  fflush(stdout);
  if (parsed.flags.log) logging::Log("Detailed request/response logging is enabled");
  logging::Log("The service will classify models according to: provider, family, type, capabilities");
  logging::Log(
      "Models are organized hierarchically by provider > type > version by default. "
      "Set hierarchical=false to use flat classification.");

  host::SignalWatcher watcher([server](int) {
    logging::Log("Shutting down gRPC server...");
    server->Stop();
  });
  server->Wait();
  return 0;
}
