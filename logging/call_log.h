// The log lines of one call, collected in a buffer and handed on in batches
// of whole lines: whenever the buffer passes kFlushBytes, and when the call
// ends. A call of ten thousand models writes thousands of lines; batching
// turns one system call per line into a handful per call. Lines of
// concurrent calls then interleave in runs of whole lines, never inside one.
// Each line keeps the time at which it was made.
#ifndef LOGGING_CALL_LOG_H_
#define LOGGING_CALL_LOG_H_

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "logging/logger.h"

namespace logging {

// The process logger as a sink: batches go to standard error (or to the sink
// given to SetSink) under the logger's lock.
LogSink* ProcessLog();

// Belongs to one call; not safe for concurrent use.
class CallLog {
 public:
  // Batches go to `sink`; a null sink switches the log off, and then no line
  // is even formatted. At LogLevel::kInfo the debug lines are left out.
  explicit CallLog(LogSink* sink, LogLevel level = LogLevel::kDebug);
  // Flushes what is left.
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // Buffer size at which the lines so far are handed on.
  static constexpr size_t kFlushBytes = 64 * 1024;

  bool enabled() const { return sink_ != nullptr; }
  // True when debug lines are written: check before building one piece by
  // piece.
  bool debug() const { return debug_; }

  // Adds one line: prefix + message + "\n" (the newline only when the message
  // does not already end with one).
  void Line(std::string_view message);

  // printf-style formatting, then Line.
  void Linef(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Linef for a debug line (its message starts "[DEBUG] "): left out, and
  // not even formatted, unless debug().
  void Debugf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // For lines built piece by piece without a format string: Begin writes the
  // prefix and returns the buffer to append the message to; End finishes the
  // line. Only call when enabled().
  std::string& Begin();
  void End();

  // Hands the buffered lines on now, unless they are held.
  void Flush();

  // Keeps every line from now on in the buffer, whatever its size, until
  // Release or Discard: for lines that must not appear if the call turns out
  // to be malformed further on.
  void Hold();
  // Lets held lines go out as usual.
  void Release();
  // Drops every line not yet handed on.
  void Discard();

  // An empty log with this one's sink and level whose lines are held until
  // they are appended to this one (Append), or discarded.
  std::unique_ptr<CallLog> NewPart() const;

  // Moves the lines of `other` that it has not handed on to the end of this
  // log, as if they had been written here: for work done in parts whose
  // lines must come out in the parts' order.
  void Append(CallLog& other);

 private:
  void appendf(const char* format, va_list args);

  LogSink* const sink_;
  const bool debug_;
  PrefixClock clock_;
  std::string buffer_;
  size_t lineStart_ = 0;
  bool holding_ = false;
};

// Appends the decimal text of `value`, as printf's %d would write it.
void AppendDecimal(int64_t value, std::string& out);

}  // namespace logging

#endif  // LOGGING_CALL_LOG_H_
