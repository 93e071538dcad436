/*
 * Registers its metric families once, in the constructor, and afterwards only updates the series
 * obtained there. Calls being worked on move a gauge up and down, so each ModelsEntered needs a
 * ModelsLeft with the same count for the gauge to return to zero. An answered call feeds a running
 * total and a histogram, and a refused one adds to the counter of its reason.
 */
#include "metrics/call_metrics.h"

namespace metrics {
namespace {

// From one model to the largest request the service takes (about 830 000
// models fit 50 MiB).
const prometheus::Histogram::BucketBoundaries& ModelBuckets() {
  // Upper bounds are inclusive: a call with 10 models falls in the second bucket and one with 11
  // in the third. Larger calls than the last bound land in the implicit infinity bucket.
  static const prometheus::Histogram::BucketBoundaries buckets = {1,    10,    50,    100,    500,    1000,
                                                                  5000, 10000, 50000, 100000, 500000, 1000000};
  return buckets;
}

// Label values by serving::Refusal.
constexpr std::array<const char*, 4> kReasons = {"too_large", "malformed", "cancelled", "budget"};

}  // namespace

CallMetrics::CallMetrics(prometheus::Registry& registry)
    : classified_(prometheus::BuildCounter()
                      .Name("model_classification_models_classified_total")
                      .Help("Models classified in answered calls.")
                      .Register(registry)
                      .Add({})),
      perCall_(prometheus::BuildHistogram()
                   .Name("model_classification_models_per_call")
                   .Help("Models in each answered classification call.")
                   .Register(registry)
                   .Add({}, ModelBuckets())),
      inWork_(prometheus::BuildGauge()
                  .Name("model_classification_models_in_work")
                  .Help("Models of the calls being worked on now.")
                  .Register(registry)
                  .Add({})) {
  auto& refused = prometheus::BuildCounter()
                      .Name("model_classification_calls_refused_total")
                      .Help(
                          "Classification calls ended without an answer, by reason: too_large (the request or "
                          "its answer exceeds the message limit), malformed (undecodable request), cancelled "
                          "(client gone or deadline passed during the work), budget (client gone while waiting "
                          "for room among the models in work).")
                      .Register(registry);
  // Creates each reason's series now, so it reads zero before the first refusal.
  for (size_t i = 0; i < kReasons.size(); ++i) refused_[i] = &refused.Add({{"reason", kReasons[i]}});
}

void CallMetrics::ModelsEntered(size_t models) { inWork_.Increment(static_cast<double>(models)); }

void CallMetrics::ModelsLeft(size_t models) { inWork_.Decrement(static_cast<double>(models)); }

void CallMetrics::CallAnswered(size_t models) {
  classified_.Increment(static_cast<double>(models));
  // A call with no models still counts here, though it adds nothing to the total.
  perCall_.Observe(static_cast<double>(models));
}

// The enum value is the index, so the order of kReasons must follow serving::Refusal, and a new
// reason needs a label and a slot.
void CallMetrics::CallRefused(serving::Refusal reason) { refused_[static_cast<size_t>(reason)]->Increment(); }

}  // namespace metrics
