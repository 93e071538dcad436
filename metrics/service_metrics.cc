/*
 * Owns the metric families and turns them into text on request. The gRPC, HTTP and call parts
 * receive the registry at construction, while the process and log-byte collectors stay outside it.
 * Render gathers from both sides into one list and serializes that.
 */
#include "metrics/service_metrics.h"

#include <sstream>

#include <prometheus/gauge.h>
#include <prometheus/text_serializer.h>

#include "logging/logger.h"
#include "metrics/build_info.h"

namespace metrics {

ServiceMetrics::ServiceMetrics()
    : grpc_(registry_),
      http_(registry_),
      calls_(registry_),
      logBytes_("model_classification_log_bytes_total", "Bytes of log lines written.", prometheus::MetricType::Counter,
                [] { return static_cast<double>(logging::BytesWritten()); }) {
  // Set once and never touched again; the registry owns the gauge, so no reference to it is kept.
  prometheus::BuildGauge()
      .Name("model_classification_build_info")
      .Help("Always 1; the labels say which build is running.")
      .Register(registry_)
      .Add({{"version", std::string(BuildVersion())}, {"commit", std::string(BuildCommit())}})
      .Set(1);
}

std::string ServiceMetrics::Render() const {
  std::vector<prometheus::MetricFamily> families = registry_.Collect();
  // These two are not registered in registry_, so their families reach the output only through
  // this loop.
  for (const prometheus::Collectable* more : {static_cast<const prometheus::Collectable*>(&process_),
                                              static_cast<const prometheus::Collectable*>(&logBytes_)}) {
    std::vector<prometheus::MetricFamily> collected = more->Collect();
    families.insert(families.end(), std::make_move_iterator(collected.begin()),
                    std::make_move_iterator(collected.end()));
  }
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  return out.str();
}

}  // namespace metrics
