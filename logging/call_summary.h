// The one log line per call of the info level, the same for every face of
// the service (gRPC, HTTP), written by the code that knows how the call
// ended:
//
//   <method>: <models> models, <status>, <milliseconds> ms
//
// for example "ClassifyModels: 10000 models, OK, 12.3 ms". <models> is the
// number of models in the request, or "?" when the call ended before they
// were counted (a request that cannot be read, or one refused for holding
// too many); <status> is the face's outcome (a gRPC status code name such as
// OK or RESOURCE_EXHAUSTED); the duration runs from the call's start to its
// answer, with one decimal.
#ifndef LOGGING_CALL_SUMMARY_H_
#define LOGGING_CALL_SUMMARY_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "logging/logger.h"

namespace logging {

// The name of gRPC status code `code` as gRPC writes it ("OK",
// "RESOURCE_EXHAUSTED"); "UNKNOWN" for a number that is none.
std::string_view StatusCodeName(int code);

// The summary line's message, without prefix or newline.
std::string CallSummary(std::string_view method, std::optional<size_t> models, std::string_view status,
                        std::chrono::nanoseconds took);

// Writes CallSummary as one line to `sink`; nothing when the sink is null.
void LogCallSummary(LogSink* sink, std::string_view method, std::optional<size_t> models, std::string_view status,
                    std::chrono::nanoseconds took);

}  // namespace logging

#endif  // LOGGING_CALL_SUMMARY_H_
