/*
 * Records answered HTTP requests as a counter per handler and status and a duration histogram per
 * handler, made on first use. Observe finds or makes the series through the handler map while
 * holding the mutex, then updates them after releasing it. That works because a Prometheus family
 * keeps a series at a fixed address until it is removed, and nothing here removes one.
 */
#include "metrics/http_metrics.h"

namespace metrics {
namespace {

const prometheus::Histogram::BucketBoundaries& DurationBuckets() {
  static const prometheus::Histogram::BucketBoundaries buckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                                  0.5,   1,    2.5,   5,    10};
  return buckets;
}

}  // namespace

HttpMetrics::HttpMetrics(prometheus::Registry& registry)
    : requests_(prometheus::BuildCounter()
                    .Name("http_requests_total")
                    .Help("Total number of HTTP requests answered, by handler and status code.")
                    .Register(registry)),
      duration_(prometheus::BuildHistogram()
                    .Name("http_request_duration_seconds")
                    .Help("Histogram of the time (seconds) from an HTTP request's arrival to its answer, by handler.")
                    .Register(registry)) {}

std::pair<const std::string, HttpMetrics::Handler>& HttpMetrics::handler(std::string_view name) {
  if (auto found = handlers_.find(name); found != handlers_.end()) return *found;
  // Reached only when the name is new, so handlers already known keep their own series. With 64
  // entries present, a 65th name is filed under "other", which may itself be added as one last
  // entry.
  if (handlers_.size() >= kMaxHandlers) name = "other";
  auto [entry, added] = handlers_.try_emplace(std::string(name));
  if (added) entry->second.duration = &duration_.Add({{"handler", entry->first}}, DurationBuckets());
  return *entry;
}

void HttpMetrics::Observe(std::string_view handlerName, int status, double seconds) {
  prometheus::Counter* requests;
  prometheus::Histogram* duration;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto& [name, h] = handler(handlerName);
    prometheus::Counter*& counter = h.byStatus[status];
    if (counter == nullptr) counter = &requests_.Add({{"handler", name}, {"code", std::to_string(status)}});
    requests = counter;
    duration = h.duration;
  }
  requests->Increment();
  duration->Observe(seconds);
}

}  // namespace metrics
