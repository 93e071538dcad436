// What the admission tells about the classification calls it runs, for
// whoever counts them (the service's metrics). Free of any metrics library,
// so that serving/ and the faces stay as they are when nobody counts.
#ifndef SERVING_CALL_OBSERVER_H_
#define SERVING_CALL_OBSERVER_H_

#include <cstddef>
#include <optional>

#include "models/call.h"

namespace serving {

// Why a call ended without its answer.
enum class Refusal {
  kTooLarge,   // more models, or a larger answer, than one message can hold
  kMalformed,  // the request bytes are no request of the call's type
  kCancelled,  // the client went away, or its deadline passed, during the work
  kBudget,     // the client went away while the call waited for room in the model budget
};

// The refusal that a handler's outcome stands for; none for an answer
// (kOk) or a fault of the service (kInternal). kCancelled maps to
// Refusal::kCancelled: only the admission knows when it was the budget wait.
inline std::optional<Refusal> RefusalOf(models::CallCode code) {
  switch (code) {
    case models::CallCode::kTooLarge: return Refusal::kTooLarge;
    case models::CallCode::kInvalidRequest: return Refusal::kMalformed;
    case models::CallCode::kCancelled: return Refusal::kCancelled;
    case models::CallCode::kOk:
    case models::CallCode::kInternal: return std::nullopt;
  }
  return std::nullopt;
}

// Every method may be called from any thread at once, and must be cheap: it
// runs on the path of every call.
class CallObserver {
 public:
  virtual ~CallObserver() = default;

  // A call has taken `models` models into work.
  virtual void ModelsEntered(size_t models) = 0;
  // The same call is done with them, answered or not.
  virtual void ModelsLeft(size_t models) = 0;
  // A call was answered with the classification of `models` models.
  virtual void CallAnswered(size_t models) = 0;
  // A call ended without an answer.
  virtual void CallRefused(Refusal reason) = 0;
};

}  // namespace serving

#endif  // SERVING_CALL_OBSERVER_H_
