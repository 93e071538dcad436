/*
 * Lists and counts the models a call could not fully identify, and merges the lists, counts and
 * texts of a split call's parts into one.
 */
#include "handlers/unknown_models.h"

namespace handlers {

void UnknownModels::add(std::string_view lowerID, std::string_view provider, int32_t contextSize, bool otherProvider) {
  otherProvider_ += otherProvider;
  withoutContext_ += contextSize <= 0;
  if (lowerID.empty()) return;  // counted, but nothing to name
  models_.push_back({texts_.Store(lowerID), provider, contextSize});
}

void UnknownModels::Absorb(UnknownModels& other) {
  // The listed ids view texts held by `other`, so those must come along.
  texts_.Absorb(other.texts_);
  if (models_.empty()) {
    models_.swap(other.models_);
  } else {
    models_.insert(models_.end(), other.models_.begin(), other.models_.end());
    other.models_.clear();
  }
  otherProvider_ += other.otherProvider_;
  withoutContext_ += other.withoutContext_;
  other.otherProvider_ = other.withoutContext_ = 0;
}

}  // namespace handlers
