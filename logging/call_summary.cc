/*
 * Builds the summary line of a finished call and, when there is a sink, writes it through a
 * short-lived CallLog.
 */
#include "logging/call_summary.h"

#include <cstdio>

#include "logging/call_log.h"

namespace logging {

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
  // A duration of 12345678 ns is 12.345678 ms and is written as ", 12.3 ms".
  snprintf(milliseconds, sizeof(milliseconds), ", %.1f ms", std::chrono::duration<double, std::milli>(took).count());
  line += milliseconds;
  return line;
}

void LogCallSummary(LogSink* sink, std::string_view method, std::optional<size_t> models, std::string_view status,
                    std::chrono::nanoseconds took) {
  if (sink == nullptr) return;
  // A line shorter than kFlushBytes stays in the buffer until this log is destroyed on return,
  // which flushes it.
  CallLog log(sink);
  log.Line(CallSummary(method, models, status, took));
}

}  // namespace logging
