// The model classification service: a gRPC server on one TCP port that
// answers health checks, reflection and the two classification calls, until
// an interrupt or termination signal stops it: open streams end at once,
// running calls finish within the stop's grace (and are cancelled after it),
// then the process exits with status 0.
#include <algorithm>
#include <chrono>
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
#include "host/stop_sequence.h"
#include "logging/logger.h"
#include "serving/call_admission.h"

namespace {

// Exit status for the command line, or -1 to go on serving.
int HandleCommandLine(const base::Result<host::CommandLine>& parsed, const char* programName) {
  if (!parsed.ok()) {
    fprintf(stderr, "%s\n%s", parsed.error().c_str(), host::Usage(programName).c_str());
    return 2;
  }
  if (parsed.value().help) {
    fputs(host::Usage(programName).c_str(), stderr);
    return 0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can start a thread: every thread inherits the mask.
  host::BlockShutdownSignals();
  host::RouteLibraryLogs();

  const base::Result<host::CommandLine> parsed = host::ParseFlags(std::vector<std::string_view>(argv + 1, argv + argc));
  if (int status = HandleCommandLine(parsed, argv[0]); status >= 0) return status;
  const host::Flags& flags = parsed.value().flags;
  const std::string port = host::EffectivePort(flags, std::getenv("PORT"));

  base::Result<std::unique_ptr<host::PortClaim>> claim = host::ClaimPort(flags.listen, port);
  if (!claim.ok()) {
    logging::Logf("Failed to listen: %s", claim.error().c_str());
    return 1;
  }

  const handlers::ModelClassificationHandler handler(classifiers::NewModelClassifier(), flags.log,
                                                     logging::ProcessLog(), flags.logLevel);
  serving::CallAdmission admission(std::max(2u, std::thread::hardware_concurrency()));
  host::RunningCalls calls;
  host::ClassificationService service(handler, admission, calls);
  base::Result<std::unique_ptr<host::RunningServer>> started =
      host::StartServer(*claim.value(), &service, modelservice::ModelClassificationService::service_full_name(), calls);
  claim.value().reset();  // gRPC holds the port now
  if (!started.ok()) {
    logging::Logf("Failed to serve: %s", started.error().c_str());
    return 1;
  }
  host::RunningServer* server = started.value().get();

  if (flags.log) logging::Log("Detailed request/response logging is enabled");
  logging::Log("The service will classify models according to: provider, family, type, capabilities");
  logging::Log(
      "Models are organized hierarchically by provider > type > version by default. "
      "Set hierarchical=false to use flat classification.");

  host::StopSequence stop(flags.stopGrace);
  stop.Add([server](std::chrono::steady_clock::time_point deadline) { server->Stop(deadline); });
  host::SignalWatcher watcher([&stop](int) {
    logging::Log("Shutting down gRPC server...");
    stop.Run();
  });
  // Last, so that whoever waits for the banner may stop the service at once:
  // a signal before the watcher would end the process by the signal.
  printf("Model Classification Service starting on port %s...\n", port.c_str());
  fflush(stdout);
  server->Wait();
  return 0;
}
