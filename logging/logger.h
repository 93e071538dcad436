// The process logger: every line goes out whole, prefixed with the local date
// and time as "YYYY/MM/DD HH:MM:SS ", so lines of concurrent calls interleave
// only line by line. This is the one piece of process-wide mutable state.
#ifndef LOGGING_LOGGER_H_
#define LOGGING_LOGGER_H_

#include <string>
#include <string_view>

namespace logging {

// Where finished lines go. Write receives one complete line, prefix and
// trailing newline included, and is called under the logger's lock.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view line) = 0;
};

// Writes one line: prefix + message + "\n" (the newline only when the message
// does not already end with one).
void Log(std::string_view message);

// printf-style formatting into one buffer, then Log.
void Logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the destination of all lines; nullptr restores standard error.
// The sink must outlive its use. Meant for tests, benchmarks and embedders.
void SetSink(LogSink* sink);

// Client-supplied text made safe for a log line: control characters are
// escaped ("\n", "\r", "\t", "\x1b" for the other C0 controls and DEL,
// "\u0085" for the UTF-8 encoded C1 controls) so they cannot forge or split
// lines or drive the terminal; every other byte is kept unchanged.
std::string Sanitize(std::string_view text);

}  // namespace logging

#endif  // LOGGING_LOGGER_H_
