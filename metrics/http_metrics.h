// Counters of the HTTP face's requests: how many per handler and status
// code, and how long they took per handler.
#ifndef METRICS_HTTP_METRICS_H_
#define METRICS_HTTP_METRICS_H_

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <prometheus/counter.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace metrics {

class HttpMetrics {
 public:
  // Handlers with series of their own; past this many, further handler
  // names share the series of handler "other".
  static constexpr size_t kMaxHandlers = 64;

  // Registers the families in `registry`, which must outlive this object.
  explicit HttpMetrics(prometheus::Registry& registry);

  // One request answered by `handler` with `status` after `seconds`.
  // `handler` names the route that served it ("/metrics", "/healthz"), never
  // the path as the client wrote it, so that the series stay few. Any thread.
  void Observe(std::string_view handler, int status, double seconds);

 private:
  struct Handler {
    prometheus::Histogram* duration = nullptr;
    std::map<int, prometheus::Counter*> byStatus;
  };
  // The entry of `name`, or of "other" once there are kMaxHandlers.
  std::pair<const std::string, Handler>& handler(std::string_view name);

  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& duration_;
  std::mutex mu_;
  std::map<std::string, Handler, std::less<>> handlers_;  // guarded by mu_
};

}  // namespace metrics

#endif  // METRICS_HTTP_METRICS_H_
