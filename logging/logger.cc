/*
 * Writes log lines to one process-wide sink, standard error by default, and escapes control
 * characters in text meant for them. Log and Logf build a prefixed line in the shared state, while
 * WriteLines passes on batches that are already finished. Both paths write and count their bytes
 * under the same mutex, which keeps their output from mixing. The escaping functions touch no
 * shared state and take no lock.
 */
#include "logging/logger.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/utf8.h"

namespace logging {
namespace {

class StderrSink : public LogSink {
 public:
  void Write(std::string_view line) override {
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
      // write may accept only part of the data, so the loop goes on from the first byte not yet
      // taken.
      ssize_t n = ::write(STDERR_FILENO, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // Nowhere left to report a failing log.
      }
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
};

// All logger state, guarded by one mutex.
struct LoggerState {
  std::mutex mu;
  StderrSink stderrSink;
  LogSink* sink = &stderrSink;
  PrefixClock clock;
  std::string line;
  // Written under mu, read without it.
  std::atomic<uint64_t> bytesWritten{0};
};

LoggerState& State() {
  static LoggerState* state = new LoggerState();  // Never destroyed: logging may run during exit.
  return *state;
}

}  // namespace

std::string_view PrefixClock::Now() {
  const time_t now = time(nullptr);
  // second_ starts at -1, so the first call formats the prefix. The returned view points into
  // prefix_, which a later call may overwrite, so it must be copied before then.
  if (now != second_) {
    struct tm local;
    localtime_r(&now, &local);
    strftime(prefix_, sizeof(prefix_), "%Y/%m/%d %H:%M:%S ", &local);
    second_ = now;
  }
  return std::string_view(prefix_, kPrefixLength);
}

void Log(std::string_view message) {
  LoggerState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.line.assign(s.clock.Now());
  s.line.append(message);
  if (message.empty() || message.back() != '\n') s.line.push_back('\n');
  // The sink runs with mu held, so it must not call Log or WriteLines itself: the mutex is not
  // recursive.
  s.sink->Write(s.line);
  s.bytesWritten.fetch_add(s.line.size(), std::memory_order_relaxed);
}

void WriteLines(std::string_view lines) {
  if (lines.empty()) return;
  LoggerState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink->Write(lines);
  s.bytesWritten.fetch_add(lines.size(), std::memory_order_relaxed);
}

uint64_t BytesWritten() { return State().bytesWritten.load(std::memory_order_relaxed); }

void Logf(const char* format, ...) {
  char stackBuffer[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = vsnprintf(stackBuffer, sizeof(stackBuffer), format, args);
  va_end(args);
  if (needed < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(needed) < sizeof(stackBuffer)) {
    va_end(copy);
    Log(std::string_view(stackBuffer, static_cast<size_t>(needed)));
    return;
  }
  std::string big(static_cast<size_t>(needed) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  big.resize(static_cast<size_t>(needed));
  Log(big);
}

void SetSink(LogSink* sink) {
  LoggerState& s = State();
  // Log and WriteLines write under the same lock, so once this returns they no longer use the
  // previous sink.
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink = sink != nullptr ? sink : &s.stderrSink;
}

std::string Sanitize(std::string_view text) {
  std::string out;
  AppendSanitized(text, out);
  return out;
}

void AppendSanitized(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // C1 controls U+0080..U+009F, whose encodings all lead with C2:
    // terminals act on some of them (U+009B starts an escape sequence,
    // U+0085 is a line end).
    if (c == 0xc2) {
      const base::Utf8Char decoded = base::DecodeUtf8(text.substr(i));
      if (decoded.length != 0 && IsControlCharacter(decoded.code)) {
        out += "\\u00";
        out.push_back(kHex[decoded.code >> 4]);
        out.push_back(kHex[decoded.code & 0xf]);
        i += decoded.length - 1;
        continue;
      }
    }
    // Bytes from 0x80 up are kept without the control test, which is meant for code points: the
    // second byte of C3 85 (Å) would otherwise pass for U+0085 and the character would be broken.
    if (c >= 0x80 || !IsControlCharacter(c)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
}

}  // namespace logging
