#include "serving/call_admission.h"

#include <utility>

namespace serving {

CallAdmission::CallAdmission(size_t threads) : budget_(kModelBudget), pool_(threads) {}

void CallAdmission::Dispatch(size_t requestBytes, std::function<void(bool pooled)> work) {
  if (!Pooled(requestBytes)) {
    work(false);
    return;
  }
  pool_.Submit([work = std::move(work)] { work(true); });
}

AdmittedCall::AdmittedCall(CallAdmission& admission, bool pooled, std::function<bool()> cancelled)
    : budget_(admission.budget()) {
  control_.cancelled = std::move(cancelled);
  if (pooled) {
    control_.admit = [this](size_t models) {
      if (!budget_.Acquire(models, control_.cancelled)) return false;
      held_ = models;
      return true;
    };
  }
}

AdmittedCall::~AdmittedCall() {
  if (held_ > 0) budget_.Release(held_);
}

}  // namespace serving
