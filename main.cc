// The model classification service: a gRPC server on one TCP port that
// answers health checks, reflection, the two classification calls,
// GroupModels and the explanations, and, with -http-port, the same calls as
// JSON over HTTP/1.1 on a second port (both plaintext, or both TLS when the
// flags give certificate files, which SIGHUP and a change of the files
// reload), with the rules alone or with -knowledge files beside them (which
// SIGHUP reads again), until an interrupt or
// termination signal stops both: open streams and idle connections end at
// once, running calls finish within the stop's grace (calls on either face
// are cancelled after it), then the process exits with status 0. Unless
// -metrics=false, both faces and the process are counted, and the HTTP port
// serves the counts at /metrics.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <absl/synchronization/mutex.h>

#include "base/version.h"
#include "classifiers/classifier.h"
#include "handlers/classification_handler.h"
#include "host/flags.h"
#include "host/freed_memory.h"
#include "host/knowledge_reload.h"
#include "host/library_logs.h"
#include "host/reload_signal.h"
#include "host/signal_watcher.h"
#include "host/stop_sequence.h"
#include "http/api.h"
#include "http/page_routes.h"
#include "http/server.h"
#include "logging/logger.h"
#include "metrics/service_metrics.h"
#include "rpc/classification_service.h"
#include "rpc/explanation_service.h"
#include "rpc/grouping_service.h"
#include "rpc/listener.h"
#include "rpc/server.h"
#include "rpc/tls_credentials.h"
#include "serving/call_admission.h"
#include "serving/call_pipeline.h"
#include "serving/current_handler.h"
#include "serving/unknown_model_tally.h"
#include "tls/certificate_reloader.h"

namespace {

// How often the TLS files are looked at for a change; SIGHUP reloads at once.
constexpr std::chrono::seconds kTlsFileCheckInterval{10};
// Free memory the allocator may keep for the next calls; what a burst of
// large requests freed beyond it goes back to the system within a check.
constexpr size_t kFreeMemoryReserve = 8 << 20;
constexpr std::chrono::seconds kFreeMemoryCheckInterval{1};

// Exit status for the command line, or -1 to go on serving.
int HandleCommandLine(const base::Result<host::CommandLine>& parsed, const char* programName) {
  if (!parsed.ok()) {
    fprintf(stderr, "%s\n%s", parsed.error().c_str(), host::Usage(programName).c_str());
    return 2;
  }
  // Asked for, the listing is the program's output, as its version is.
  if (parsed.value().help) {
    fputs(host::Usage(programName).c_str(), stdout);
    return 0;
  }
  if (parsed.value().version) {
    puts(base::VersionLine("model_classification_service").c_str());
    return 0;
  }
  return -1;
}

// The HTTP face's limits, with the test-only timeouts of the flags, the
// certificates the gRPC port serves (null: plaintext), and /metrics when there
// are metrics.
http::ServerOptions HttpOptions(const host::Flags& flags, const tls::CertificateReloader* certificates,
                                metrics::ServiceMetrics* serviceMetrics) {
  http::ServerOptions options;
  if (serviceMetrics != nullptr) {
    options.metrics = [serviceMetrics] {
      http::Reply reply;
      reply.contentType = std::string(metrics::kTextContentType);
      reply.body = serviceMetrics->Render();
      return reply;
    };
    options.observe = [serviceMetrics](std::string_view route, unsigned status, double seconds) {
      serviceMetrics->ObserveHttpRequest(route, static_cast<int>(status), seconds);
    };
  }
  options.listenHost = flags.listen;
  options.certificates = certificates;
  if (flags.httpIdleTimeoutMs > 0) options.idleTimeout = std::chrono::milliseconds(flags.httpIdleTimeoutMs);
  if (flags.httpReadTimeoutMs > 0) {
    options.headerTimeout = options.bodyTimeout = std::chrono::milliseconds(flags.httpReadTimeoutMs);
  }
  return options;
}

// The host of an address a client can call: the listen host (an IPv6 one in
// brackets), or localhost when the service listens on every address.
std::string ClientHost(const std::string& listen) {
  if (listen.empty()) return "localhost";
  if (listen.find(':') != std::string::npos && listen.front() != '[') return "[" + listen + "]";
  return listen;
}

// Where a person finds the service once both faces are up: the gRPC
// address, the page and, when there are metrics, /metrics.
void LogAddresses(const host::Flags& flags, int grpcPort, const http::HttpServer& httpServer) {
  const std::string host = ClientHost(flags.listen);
  const std::string base =
      std::string(flags.tls() ? "https://" : "http://") + host + ":" + std::to_string(httpServer.port());
  logging::Logf("gRPC: %s:%d%s", host.c_str(), grpcPort, flags.tls() ? " (TLS)" : "");
  logging::Logf("Page: %s/", base.c_str());
  if (flags.metrics) logging::Logf("Metrics: %s/metrics", base.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can start a thread: every thread inherits the mask.
  host::BlockShutdownSignals();
  host::RouteLibraryLogs();
  // Debian's Abseil is built with its debug checks on, so every absl::Mutex
  // that gRPC locks would also update a process-wide lock-order graph under
  // one global lock: a fifth of a small call's CPU. The graph only reports
  // lock cycles inside gRPC, which release builds of Abseil never track.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);

  const base::Result<host::CommandLine> parsed = host::ParseFlags(std::vector<std::string_view>(argv + 1, argv + argc));
  if (int status = HandleCommandLine(parsed, argv[0]); status >= 0) return status;
  const host::Flags& flags = parsed.value().flags;
  const std::string port = host::EffectivePort(flags, std::getenv("PORT"));

  // SIGHUP reads the files again; without any, it keeps its default effect
  // and ends the process. Blocked before any thread starts, as above.
  if (flags.tls() || !flags.knowledge.empty()) host::BlockReloadSignal();
  std::shared_ptr<const knowledge::Knowledge> knowledge;
  if (!flags.knowledge.empty()) {
    base::Result<std::shared_ptr<const knowledge::Knowledge>> loaded = host::LoadKnowledge(flags.knowledge);
    if (!loaded.ok()) return 1;
    knowledge = std::move(loaded).value();
  }

  std::unique_ptr<tls::CertificateReloader> certificates;
  if (flags.tls()) {
    base::Result<std::unique_ptr<tls::CertificateReloader>> opened =
        tls::CertificateReloader::Open({flags.tlsCert, flags.tlsKey, flags.tlsClientCa});
    if (!opened.ok()) {
      logging::Logf("Failed to load TLS %s", opened.error().c_str());
      return 1;
    }
    certificates = std::move(opened).value();
  }

  base::Result<std::unique_ptr<rpc::PortClaim>> claim = rpc::ClaimPort(flags.listen, port);
  if (!claim.ok()) {
    logging::Logf("Failed to listen: %s", claim.error().c_str());
    return 1;
  }

  const host::FreedMemoryReturner freedMemory(kFreeMemoryReserve, kFreeMemoryCheckInterval);

  // Declared before everything that feeds them, so that they outlive them.
  serving::UnknownModelTally unknownModels;
  const std::unique_ptr<metrics::ServiceMetrics> serviceMetrics =
      flags.metrics ? std::make_unique<metrics::ServiceMetrics>(metrics::ServiceMetrics::UnknownModelCounts{
                          [&unknownModels] { return unknownModels.otherProvider(); },
                          [&unknownModels] { return unknownModels.withoutContext(); }})
                    : nullptr;
  metrics::GrpcMetrics* grpcMetrics = serviceMetrics ? &serviceMetrics->grpc() : nullptr;
  const host::KnowledgeReloader::BuildHandler buildHandler =
      [&flags](std::shared_ptr<const classifiers::ModelClassifier> classifier) {
        return std::make_shared<const handlers::ModelClassificationHandler>(std::move(classifier), flags.log,
                                                                            logging::ProcessLog(), flags.logLevel);
      };
  serving::CurrentHandler handler(buildHandler(classifiers::NewModelClassifier(knowledge)));
  if (knowledge != nullptr) {
    // Reading the files made several times their size in passing; none of
    // it serves a call, so it goes back to the system before serving.
    host::ReturnThreadCache();
    host::ReturnFreedMemory(0);
  }
  std::optional<host::KnowledgeReloader> knowledgeReloads;
  if (knowledge != nullptr) {
    knowledgeReloads.emplace(flags.knowledge, knowledge, handler, buildHandler,
                             [metrics = serviceMetrics.get()](bool ok) {
                               if (metrics != nullptr) metrics->KnowledgeReloaded(ok);
                             });
  }
  serving::CallAdmission admission(
      std::max(2u, std::thread::hardware_concurrency()), serviceMetrics ? serviceMetrics->calls() : nullptr,
      flags.splitAbove >= 0 ? static_cast<size_t>(flags.splitAbove) : serving::CallAdmission::kSplitAboveModels,
      &unknownModels);
  serving::CallPipeline pipeline(handler, admission);
  rpc::RunningCalls calls;
  rpc::ClassificationService classification(handler, pipeline, calls, grpcMetrics);
  rpc::GroupingService grouping(handler, pipeline, calls, grpcMetrics);
  rpc::ExplanationService explanation(handler, pipeline, calls, grpcMetrics);
  base::Result<std::unique_ptr<rpc::RunningServer>> started =
      rpc::StartServer(*claim.value(),
                       {{&classification, modelservice::ModelClassificationService::service_full_name()},
                        {&grouping, modelservice::ModelGroupingService::service_full_name()},
                        {&explanation, modelservice::ModelExplanationService::service_full_name()}},
                       calls, certificates ? rpc::ReloadingTlsCredentials(certificates.get()) : nullptr, grpcMetrics);
  const int grpcPort = claim.value()->port();
  claim.value().reset();  // gRPC holds the port now
  if (!started.ok()) {
    logging::Logf("Failed to serve: %s", started.error().c_str());
    return 1;
  }
  rpc::RunningServer* server = started.value().get();

  const http::Api api(handler, &unknownModels);
  std::unique_ptr<http::HttpServer> httpServer;
  if (!flags.httpPort.empty()) {
    base::Result<std::unique_ptr<http::HttpServer>> http = http::HttpServer::Start(
        flags.httpPort, api, pipeline, http::PageReply, HttpOptions(flags, certificates.get(), serviceMetrics.get()));
    if (!http.ok()) {
      logging::Logf("Failed to serve HTTP: %s", http.error().c_str());
      server->Stop();
      return 1;
    }
    httpServer = std::move(http).value();
    LogAddresses(flags, grpcPort, *httpServer);
  }
  if (flags.log) logging::Log("Detailed request/response logging is enabled");
  if (certificates) {
    logging::Logf("TLS is on: %s", certificates->Current()->Describe().c_str());
    certificates->WatchFiles(kTlsFileCheckInterval);
  }
  if (knowledge != nullptr) logging::Logf("Knowledge loaded: %s", host::DescribeLoaded(*knowledge).c_str());
  std::optional<host::ReloadSignalWatcher> reloads;
  if (certificates || knowledgeReloads) {
    reloads.emplace([&certificates, &knowledgeReloads] {
      if (certificates) (void)certificates->Reload("SIGHUP");
      if (knowledgeReloads) (void)knowledgeReloads->Reload("SIGHUP");
    });
  }
  logging::Log("The service will classify models according to: provider, family, type, capabilities");
  logging::Log(
      "Models are organized hierarchically by provider > type > version by default. "
      "Set hierarchical=false to use flat classification.");

  http::HttpServer* httpFace = httpServer.get();
  host::StopSequence stop(flags.stopGrace);
  // Both faces stop taking calls at once; each lets its running calls finish
  // until the deadline.
  if (httpFace != nullptr) {
    stop.Add([httpFace](std::chrono::steady_clock::time_point deadline) { httpFace->Stop(deadline); });
  }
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
  if (httpFace != nullptr) httpFace->Wait();
  return 0;
}
