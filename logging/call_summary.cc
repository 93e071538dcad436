/*
 * Builds the per-call summary line and sends it through a CallLog of its own, which adds the
 * prefix and newline.
 */
#include "logging/call_summary.h"

#include <cstdio>
#include <iterator>

#include "logging/call_log.h"

namespace logging {

std::string_view StatusCodeName(int code) {
  // Indexed by the code, so the order is fixed: 8 gives RESOURCE_EXHAUSTED, while -1 and 17 fall
  // outside and give UNKNOWN.
  static constexpr std::string_view kNames[] = {
      "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
      "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
      "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
      "DATA_LOSS", "UNAUTHENTICATED"};
  return code >= 0 && static_cast<size_t>(code) < std::size(kNames) ? kNames[code] : "UNKNOWN";
}

std::string CallSummary(std::string_view method, std::optional<size_t> models, std::string_view status,
                        std::chrono::nanoseconds took) {
  std::string line;
  AppendSanitized(method, line);
  line += ": ";
  if (models) {
    AppendDecimal(static_cast<int64_t>(*models), line);
  } else {
    line += "?";
  }
  line += " models, ";
  AppendSanitized(status, line);
  char milliseconds[32];
  // 12345678 ns becomes 12.345678 and prints as "12.3"; even the longest 64-bit count takes 21
  // characters, so 32 are enough.
  snprintf(milliseconds, sizeof(milliseconds), ", %.1f ms", std::chrono::duration<double, std::milli>(took).count());
  line += milliseconds;
  return line;
}

void LogCallSummary(LogSink* sink, std::string_view method, std::optional<size_t> models, std::string_view status,
                    std::chrono::nanoseconds took) {
  // Returning here also saves building the text, which would happen before Line could drop it.
  if (sink == nullptr) return;
  CallLog log(sink);
  log.Line(CallSummary(method, models, status, took));
}

}  // namespace logging
