// The service's metrics, one set per process, in the Prometheus text format:
// gRPC calls, HTTP requests, the classification calls' own figures, the
// process and the build. Families are made once here; the faces feed them
// through the parts below, and Render writes them all for a scrape.
#ifndef METRICS_SERVICE_METRICS_H_
#define METRICS_SERVICE_METRICS_H_

#include <memory>
#include <string>
#include <string_view>

#include <prometheus/registry.h>

#include "metrics/call_metrics.h"
#include "metrics/grpc_metrics.h"
#include "metrics/http_metrics.h"
#include "metrics/process_collector.h"

namespace metrics {

class ServiceMetrics {
 public:
  ServiceMetrics();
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
};

// The content type of Render's text, for the HTTP answer.
inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace metrics

#endif  // METRICS_SERVICE_METRICS_H_
