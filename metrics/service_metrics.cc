/*
 * Sets up the process's metric families at construction and writes them as text on request.
 * Figures counted as events happen live in the registry, while those read on demand sit in
 * collectors kept outside it. Render joins both groups into one list before serializing, so each
 * scrape reads current values.
 */
#include "metrics/service_metrics.h"

#include <sstream>

#include <prometheus/gauge.h>
#include <prometheus/text_serializer.h>

#include "logging/logger.h"
#include "metrics/build_info.h"

namespace metrics {

namespace {

prometheus::Family<prometheus::Counter>& ReloadFamily(prometheus::Registry& registry) {
  return prometheus::BuildCounter()
      .Name("model_classification_knowledge_reloads_total")
      .Help("Readings of the knowledge files on SIGHUP, by result: ok (put in force) or failed (the old kept).")
      .Register(registry);
}

}  // namespace

// Members initialize in declaration order: registry_ exists before the parts that register in it,
// and reloads_ before the counters added to it. Adding both results here makes each series show 0
// before the first reload.
ServiceMetrics::ServiceMetrics(UnknownModelCounts unknown)
    : grpc_(registry_),
      http_(registry_),
      calls_(registry_),
      logBytes_("model_classification_log_bytes_total", "Bytes of log lines written.", prometheus::MetricType::Counter,
                [] { return static_cast<double>(logging::BytesWritten()); }),
      reloads_(ReloadFamily(registry_)),
      reloadsOk_(reloads_.Add({{"result", "ok"}})),
      reloadsFailed_(reloads_.Add({{"result", "failed"}})) {
  // Both readers are needed: with only one set, neither series is made, since calling an empty
  // std::function at a scrape would throw.
  if (unknown.otherProvider && unknown.withoutContext) {
    unknownCounts_.push_back(std::make_unique<FunctionCollector>(
        "model_classification_models_unknown_provider_total", "Models answered with provider \"other\", both faces.",
        prometheus::MetricType::Counter,
        [count = std::move(unknown.otherProvider)] { return static_cast<double>(count()); }));
    unknownCounts_.push_back(std::make_unique<FunctionCollector>(
        "model_classification_models_without_context_total", "Models answered without a context size, both faces.",
        prometheus::MetricType::Counter,
        [count = std::move(unknown.withoutContext)] { return static_cast<double>(count()); }));
  }
  // No reference is kept, because the registry owns the gauge and its value never changes.
  prometheus::BuildGauge()
      .Name("model_classification_build_info")
      .Help("Always 1; the labels say which build is running.")
      .Register(registry_)
      .Add({{"version", std::string(BuildVersion())}, {"commit", std::string(BuildCommit())}})
      .Set(1);
}

std::string ServiceMetrics::Render() const {
  std::vector<prometheus::MetricFamily> families = registry_.Collect();
  // The registry does not know these collectors, so one left out of this list would be missing
  // from the scrape.
  std::vector<const prometheus::Collectable*> more = {&process_, &logBytes_};
  for (const std::unique_ptr<FunctionCollector>& count : unknownCounts_) more.push_back(count.get());
  for (const prometheus::Collectable* collectable : more) {
    std::vector<prometheus::MetricFamily> collected = collectable->Collect();
    families.insert(families.end(), std::make_move_iterator(collected.begin()),
                    std::make_move_iterator(collected.end()));
  }
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  return out.str();
}

}  // namespace metrics
