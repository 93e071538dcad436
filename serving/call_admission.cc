#include "serving/call_admission.h"

#include <utility>

namespace serving {

CallAdmission::CallAdmission(size_t threads, CallObserver* observer, size_t splitAbove,
                             handlers::UnknownModelsSink* unknown)
    : budget_(kModelBudget), observer_(observer), splitAbove_(splitAbove), unknown_(unknown), pool_(threads) {}

void CallAdmission::CountRefusal(models::CallCode code) {
  if (observer_ == nullptr) return;
  if (std::optional<Refusal> reason = RefusalOf(code)) observer_->CallRefused(*reason);
}

AdmittedCall::AdmittedCall(CallAdmission& admission, bool pooled, std::function<bool()> cancelled)
    : budget_(admission.budget()), observer_(admission.observer()) {
  control_.cancelled = std::move(cancelled);
  control_.unknown = admission.unknown();
  if (pooled) {
    // The parts run under this call's share of the budget: a call that
    // splits holds no more models in work than one that does not.
    control_.splitAbove = admission.splitAbove();
    control_.offload = [&admission](std::function<void()> job) { return admission.OffloadToIdle(std::move(job)); };
    control_.admit = [this](size_t models) {
      if (!budget_.Acquire(models, control_.cancelled)) {
        budgetRefused_ = true;
        return false;
      }
      held_ = models;
      if (observer_ != nullptr) observer_->ModelsEntered(models_ = models);
      return true;
    };
  } else if (observer_ != nullptr) {
    // Small calls take no share of the budget; the observer still learns
    // their size.
    control_.admit = [this](size_t models) {
      observer_->ModelsEntered(models_ = models);
      return true;
    };
  }
}

AdmittedCall::~AdmittedCall() {
  if (held_ > 0) budget_.Release(held_);
  if (observer_ != nullptr && models_ > 0) observer_->ModelsLeft(models_);
}

void AdmittedCall::Ended(models::CallCode code) {
  if (observer_ == nullptr) return;
  if (code == models::CallCode::kOk) {
    observer_->CallAnswered(models_);
  } else if (budgetRefused_) {
    observer_->CallRefused(Refusal::kBudget);
  } else if (std::optional<Refusal> reason = RefusalOf(code)) {
    observer_->CallRefused(*reason);
  }
}

}  // namespace serving
