// Admission of classification calls, shared by every face of the service
// (gRPC and HTTP): where a call runs, how many models may be in work at
// once across all calls, and how a call learns that its client went away.
// Free of any transport: a host says how large the request is and how to
// ask whether its client is still there.
#ifndef SERVING_CALL_ADMISSION_H_
#define SERVING_CALL_ADMISSION_H_

#include <cstddef>
#include <functional>

#include "handlers/call_control.h"
#include "handlers/split_enhancement.h"
#include "handlers/unknown_models.h"
#include "serving/call_observer.h"
#include "serving/work_pool.h"

namespace serving {

class CallAdmission {
 public:
  // Requests up to this many bytes are handled on the thread that received
  // them; a 50-model request is about 5 KiB.
  static constexpr size_t kInlineRequestBytes = 64 * 1024;
  // Models handled at once across all pooled calls (a few hundred bytes of
  // working memory each).
  static constexpr size_t kModelBudget = 1000000;
  // Pooled calls of more models than this hand parts of their work to pool
  // threads that are idle; two parts of handlers::kMinPartModels at least.
  static constexpr size_t kSplitAboveModels = 2 * handlers::kMinPartModels;

  // `threads` run the large calls. `observer`, when not null, hears of every
  // call's models and outcome, and must outlive the admission. Calls of more
  // than `splitAbove` models are split over idle threads; 0 never splits.
  // `unknown`, when not null, hears of the models each answered call did
  // not know (CallControl::unknown), and must outlive the admission too.
  explicit CallAdmission(size_t threads, CallObserver* observer = nullptr, size_t splitAbove = kSplitAboveModels,
                         handlers::UnknownModelsSink* unknown = nullptr);
  CallAdmission(const CallAdmission&) = delete;
  CallAdmission& operator=(const CallAdmission&) = delete;

  // True when a request of `requestBytes` goes to the pool.
  static bool Pooled(size_t requestBytes) { return requestBytes > kInlineRequestBytes; }

  // Queues `work` on the pool: a call whose request is Pooled.
  void Submit(std::function<void()> work) { pool_.Submit(std::move(work)); }

  // Tells the observer of a call refused before it was admitted (a request
  // refused from its top level, a malformed criteria call); answers and
  // faults of the service are not refusals and are left out.
  void CountRefusal(models::CallCode code);

  ModelBudget& budget() { return budget_; }
  CallObserver* observer() const { return observer_; }
  handlers::UnknownModelsSink* unknown() const { return unknown_; }
  size_t splitAbove() const { return splitAbove_; }
  // Offers a part of a pooled call's work to an idle pool thread.
  bool OffloadToIdle(std::function<void()> job) { return pool_.TrySubmitToIdle(std::move(job)); }

 private:
  ModelBudget budget_;
  CallObserver* const observer_;
  const size_t splitAbove_;
  handlers::UnknownModelsSink* const unknown_;
  // Declared last: its threads must stop before the budget goes.
  WorkPool pool_;
};

// One call's hold on the admission: the CallControl a handler call takes
// (cancellation from `cancelled`; pooled calls wait for their share of the
// model budget, and may split their work over idle pool threads), and the
// share given back when the call is dropped. With an
// observer, its models count as in work from admission until it is dropped.
class AdmittedCall {
 public:
  AdmittedCall(CallAdmission& admission, bool pooled, std::function<bool()> cancelled);
  ~AdmittedCall();
  AdmittedCall(const AdmittedCall&) = delete;
  AdmittedCall& operator=(const AdmittedCall&) = delete;

  const handlers::CallControl& control() const { return control_; }

  // Tells the observer how the handler's answer ended: answered, or refused
  // and why (a cancellation while waiting for the budget counts as kBudget).
  void Ended(models::CallCode code);

 private:
  ModelBudget& budget_;
  CallObserver* const observer_;
  handlers::CallControl control_;
  size_t held_ = 0;
  size_t models_ = 0;  // taken into work, as the observer was told
  bool budgetRefused_ = false;
};

}  // namespace serving

#endif  // SERVING_CALL_ADMISSION_H_
