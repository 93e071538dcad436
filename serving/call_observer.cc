/*
 * Translates handler outcomes for the admission's reporting; the switch has no default, so a value
 * outside the enumerators reaches the final nullopt.
 */
#include "serving/call_observer.h"

namespace serving {

std::optional<Refusal> RefusalOf(handlers::CallCode code) {
  switch (code) {
    case handlers::CallCode::kTooLarge: return Refusal::kTooLarge;
    case handlers::CallCode::kInvalidRequest: return Refusal::kMalformed;
    case handlers::CallCode::kCancelled: return Refusal::kCancelled;
    case handlers::CallCode::kOk:
    case handlers::CallCode::kInternal: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace serving
