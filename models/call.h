// The words every layer uses for how a call ended, from the handlers that
// answer it through the pipeline that runs it to the faces that carry it and
// the metrics that count it. Free of everything else, so that any of them can
// include it without taking in the rest.
#ifndef MODELS_CALL_H_
#define MODELS_CALL_H_

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace models {

// How a call on encoded bytes ended.
enum class CallCode {
  kOk,
  kInvalidRequest,  // the request is not a message of the call's type
  kTooLarge,        // more models, or a larger answer, than one message can hold
  kCancelled,       // the caller gave up, or its deadline passed
  kInternal,        // a fault of the service itself
};

// The outcome of one call, whatever face it came by: each face words it as
// its own status (a gRPC status code, an HTTP status and error body).
struct CallOutcome {
  CallOutcome() = default;
  CallOutcome(CallCode code, std::string message, std::optional<size_t> models = std::nullopt)
      : code(code), message(std::move(message)), models(models) {}

  CallCode code = CallCode::kOk;
  std::string message;  // what went wrong, for any code but kOk
  // The models of the request, once counted, for the call's summary line.
  std::optional<size_t> models;

  bool ok() const { return code == CallCode::kOk; }
};

}  // namespace models

#endif  // MODELS_CALL_H_
