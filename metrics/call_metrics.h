// The service's own figures on classification calls: models classified,
// models per answered call, calls refused by reason, and models in work now.
// Fed by the admission that every face of the service shares.
#ifndef METRICS_CALL_METRICS_H_
#define METRICS_CALL_METRICS_H_

#include <array>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include "serving/call_observer.h"

namespace metrics {

class CallMetrics final : public serving::CallObserver {
 public:
  // Registers the families in `registry`, which must outlive this object.
  explicit CallMetrics(prometheus::Registry& registry);

  void ModelsEntered(size_t models) override;
  void ModelsLeft(size_t models) override;
  void CallAnswered(size_t models) override;
  void CallRefused(serving::Refusal reason) override;

 private:
  prometheus::Counter& classified_;
  prometheus::Histogram& perCall_;
  prometheus::Gauge& inWork_;
  std::array<prometheus::Counter*, 4> refused_;  // by serving::Refusal
};

}  // namespace metrics

#endif  // METRICS_CALL_METRICS_H_
