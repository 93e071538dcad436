// Figures read when the metrics are scraped rather than counted as things
// happen: the process's own (memory, CPU, descriptors, threads, start time,
// from /proc) and any value a function gives.
#ifndef METRICS_PROCESS_COLLECTOR_H_
#define METRICS_PROCESS_COLLECTOR_H_

#include <functional>
#include <string>
#include <vector>

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

namespace metrics {

// process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds,
// process_threads and process_start_time_seconds of this process, as the
// Prometheus clients of other languages name them. A figure that cannot be
// read is left out of that scrape.
class ProcessCollector final : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override;
};

// One unlabelled counter or gauge whose value `read` gives at each scrape.
class FunctionCollector final : public prometheus::Collectable {
 public:
  FunctionCollector(std::string name, std::string help, prometheus::MetricType type, std::function<double()> read)
      : name_(std::move(name)), help_(std::move(help)), type_(type), read_(std::move(read)) {}

  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  const std::string name_;
  const std::string help_;
  const prometheus::MetricType type_;
  const std::function<double()> read_;
};

}  // namespace metrics

#endif  // METRICS_PROCESS_COLLECTOR_H_
