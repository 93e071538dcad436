// What a call answered without knowing it: models whose provider came out as
// "other", and models answered without a context size. Gathered per call (or
// per part of a split call) without locks, and handed on once, when the call
// has its answer, to whoever keeps count across calls (UnknownModelsSink).
#ifndef HANDLERS_UNKNOWN_MODELS_H_
#define HANDLERS_UNKNOWN_MODELS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "handlers/call_texts.h"
#include "models/labels.h"

namespace handlers {

// One unknown model of a call.
struct UnknownModel {
  // Its identifier lower-cased as the rules read it, stored in the call's
  // UnknownModels. Normalizing it is left to whoever keeps count, which
  // may need far fewer of them normalized than a large call holds.
  std::string_view id;
  // The answer's provider: a label of the engine or of its knowledge, valid
  // as long as the classifier that gave it.
  std::string_view provider;
  int32_t contextSize = 0;  // the answer's; 0 for none
};

// Belongs to one call, or to one part of it; not safe for concurrent use.
class UnknownModels {
 public:
  UnknownModels() = default;
  UnknownModels(const UnknownModels&) = delete;
  UnknownModels& operator=(const UnknownModels&) = delete;

  // Notes a model answered with `provider` and `contextSize` if either is
  // unknown; `lowerID` is its identifier lower-cased, as the rules read it.
  // A model without an identifier is counted but not listed.
  void Note(std::string_view lowerID, std::string_view provider, int32_t contextSize) {
    const bool otherProvider = provider == labels::kOther;
    if (!otherProvider && contextSize > 0) return;
    add(lowerID, provider, contextSize, otherProvider);
  }

  // Takes over the models of `other`, which is left empty.
  void Absorb(UnknownModels& other);

  const std::vector<UnknownModel>& models() const { return models_; }
  size_t otherProvider() const { return otherProvider_; }    // models with provider "other"
  size_t withoutContext() const { return withoutContext_; }  // models with no context size

 private:
  void add(std::string_view lowerID, std::string_view provider, int32_t contextSize, bool otherProvider);

  CallTexts texts_;
  std::vector<UnknownModel> models_;
  size_t otherProvider_ = 0;
  size_t withoutContext_ = 0;
};

// Hears, once per answered call, of the models it did not know. Any thread
// may call it at any time; it runs on the path of every call.
class UnknownModelsSink {
 public:
  virtual ~UnknownModelsSink() = default;
  virtual void Record(const UnknownModels& call) = 0;
};

}  // namespace handlers

#endif  // HANDLERS_UNKNOWN_MODELS_H_
