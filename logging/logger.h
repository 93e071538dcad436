// The process logger: every line goes out whole, prefixed with the local date
// and time as "YYYY/MM/DD HH:MM:SS ", so lines of concurrent calls interleave
// only line by line. This is the one piece of process-wide mutable state.
#ifndef LOGGING_LOGGER_H_
#define LOGGING_LOGGER_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace logging {

// Where finished lines go. Write receives one or more complete lines, each
// with its prefix and trailing newline; it is never handed part of a line.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view lines) = 0;
};

// Which lines a log carries: kDebug every line, kInfo all but the "[DEBUG]"
// ones, with one summary line per call instead (see call_summary.h).
enum class LogLevel { kDebug, kInfo };

// Length of the "YYYY/MM/DD HH:MM:SS " prefix of every line.
inline constexpr size_t kPrefixLength = 20;

// Writes one line: prefix + message + "\n" (the newline only when the message
// does not already end with one).
void Log(std::string_view message);

// printf-style formatting into one buffer, then Log.
void Logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Hands whole lines, already prefixed and terminated, to the current sink
// under the logger's lock; CallLog batches through it.
void WriteLines(std::string_view lines);

// Bytes of lines handed to the sink since the process started, whichever
// sink took them. Cheap; any thread may ask.
uint64_t BytesWritten();

// Replaces the destination of all lines; nullptr restores standard error.
// The sink must outlive its use. Meant for tests, benchmarks and embedders.
void SetSink(LogSink* sink);

// The line prefix for the local time of `second`, kPrefixLength bytes.
// Remembers the last second it formatted, since local-time conversion is
// far dearer than the rest of a line.
class PrefixClock {
 public:
  // The prefix for now.
  std::string_view Now();

 private:
  time_t second_ = -1;
  char prefix_[32] = {};
};

// True for the C0 controls, DEL and the C1 controls: characters that can
// split or forge a log line or drive a terminal, so client text never
// reaches a log with them unescaped.
constexpr bool IsControlCharacter(uint32_t codePoint) {
  return codePoint < 0x20 || codePoint == 0x7f || (codePoint >= 0x80 && codePoint <= 0x9f);
}

// Appends client-supplied text made safe for a log line: control characters
// are escaped ("\n", "\r", "\t", "\x1b" for the other C0 controls and DEL,
// "\u0085" for the UTF-8 encoded C1 controls) so they cannot forge or split
// lines or drive the terminal; every other byte is kept unchanged.
void AppendSanitized(std::string_view text, std::string& out);

// AppendSanitized into a new string.
std::string Sanitize(std::string_view text);

}  // namespace logging

#endif  // LOGGING_LOGGER_H_
