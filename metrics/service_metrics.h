// The service's metrics, one set per process, in the Prometheus text format:
// gRPC calls, HTTP requests, the classification calls' own figures, the
// models the service did not know, the knowledge reloads, the process and
// the build. Families are made once here; the faces feed them through the
// parts below, and Render writes them all for a scrape.
#ifndef METRICS_SERVICE_METRICS_H_
#define METRICS_SERVICE_METRICS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/registry.h>

#include "metrics/call_metrics.h"
#include "metrics/grpc_metrics.h"
#include "metrics/http_metrics.h"
#include "metrics/process_collector.h"

namespace metrics {

class ServiceMetrics {
 public:
  // Readers of the counts of models answered with provider "other" and
  // without a context size since start, called at each scrape.
  struct UnknownModelCounts {
    std::function<uint64_t()> otherProvider;
    std::function<uint64_t()> withoutContext;
  };

  // Without readers of the unknown models' counts, those series are left out.
  explicit ServiceMetrics(UnknownModelCounts unknown = {});
  ServiceMetrics(const ServiceMetrics&) = delete;
  ServiceMetrics& operator=(const ServiceMetrics&) = delete;

  // What the gRPC host's interceptor feeds.
  GrpcMetrics& grpc() { return grpc_; }
  // What the admission of classification calls tells (CallAdmission's observer).
  serving::CallObserver* calls() { return &calls_; }

  // One request of the HTTP face; see HttpMetrics::Observe.
  void ObserveHttpRequest(std::string_view handler, int status, double seconds) {
    http_.Observe(handler, status, seconds);
  }

  // One reading of the knowledge files again: put in force (`ok`) or refused.
  void KnowledgeReloaded(bool ok) { (ok ? reloadsOk_ : reloadsFailed_).Increment(); }

  // Every metric in the Prometheus text format (version 0.0.4), as a scrape
  // of /metrics answers. Any thread, at any time.
  std::string Render() const;

 private:
  // Declared first: the parts below register into it.
  prometheus::Registry registry_;
  GrpcMetrics grpc_;
  HttpMetrics http_;
  CallMetrics calls_;
  ProcessCollector process_;
  FunctionCollector logBytes_;
  // The unknown models' counts, when there is a tally to read them from.
  std::vector<std::unique_ptr<FunctionCollector>> unknownCounts_;
  prometheus::Family<prometheus::Counter>& reloads_;
  prometheus::Counter& reloadsOk_;
  prometheus::Counter& reloadsFailed_;
};

// The content type of Render's text, for the HTTP answer.
inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace metrics

#endif  // METRICS_SERVICE_METRICS_H_
