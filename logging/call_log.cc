/*
 * Collects a call's log lines in one buffer and passes them to the sink in batches. A line is
 * opened by Begin, which adds the time prefix, and closed by End, which flushes a buffer that has
 * reached kFlushBytes. While lines are held, neither End nor Flush passes anything on; Release,
 * Discard and the destructor lift the hold.
 */
#include "logging/call_log.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace logging {
namespace {

class ProcessSink final : public LogSink {
 public:
  void Write(std::string_view lines) override { WriteLines(lines); }
};

}  // namespace

LogSink* ProcessLog() {
  static ProcessSink sink;
  return &sink;
}

CallLog::CallLog(LogSink* sink, LogLevel level) : sink_(sink), debug_(sink != nullptr && level == LogLevel::kDebug) {}

CallLog::~CallLog() {
  // Flush does nothing while lines are held, so the hold is lifted first; lines still held here
  // are written, not dropped.
  holding_ = false;
  Flush();
}

std::string& CallLog::Begin() {
  lineStart_ = buffer_.size();
  buffer_.append(clock_.Now());
  return buffer_;
}

void CallLog::End() {
  if (buffer_.size() == lineStart_ + kPrefixLength || buffer_.back() != '\n') buffer_.push_back('\n');
  if (!holding_ && buffer_.size() >= kFlushBytes) Flush();
}

void CallLog::Line(std::string_view message) {
  if (!enabled()) return;
  Begin().append(message);
  End();
}

void CallLog::Linef(const char* format, ...) {
  if (!enabled()) return;
  va_list args;
  va_start(args, format);
  appendf(format, args);
  va_end(args);
}

void CallLog::Debugf(const char* format, ...) {
  if (!debug_) return;
  va_list args;
  va_start(args, format);
  appendf(format, args);
  va_end(args);
}

void CallLog::appendf(const char* format, va_list args) {
  std::string& out = Begin();
  const size_t start = out.size();
  char stackBuffer[256];
  va_list copy;
  // The first vsnprintf uses up args, so a second pass needs this copy. A message of 300
  // characters does not fit the 256 bytes on the stack: the buffer grows by 301, with room for the
  // terminating NUL, and is then cut back to 300. On a formatting error the line has only its
  // prefix.
  va_copy(copy, args);
  const int needed = vsnprintf(stackBuffer, sizeof(stackBuffer), format, args);
  if (needed >= 0 && static_cast<size_t>(needed) < sizeof(stackBuffer)) {
    out.append(stackBuffer, static_cast<size_t>(needed));
  } else if (needed >= 0) {
    out.resize(start + static_cast<size_t>(needed) + 1);
    vsnprintf(out.data() + start, static_cast<size_t>(needed) + 1, format, copy);
    out.resize(start + static_cast<size_t>(needed));
  }
  va_end(copy);
  End();
}

void CallLog::Flush() {
  if (holding_ || buffer_.empty()) return;
  if (sink_ != nullptr) sink_->Write(buffer_);
  buffer_.clear();
}

void CallLog::Hold() { holding_ = true; }

void CallLog::Release() {
  holding_ = false;
  if (buffer_.size() >= kFlushBytes) Flush();
}

void CallLog::Discard() {
  holding_ = false;
  buffer_.clear();
}

std::unique_ptr<CallLog> CallLog::NewPart() const {
  auto part = std::make_unique<CallLog>(sink_, debug_ ? LogLevel::kDebug : LogLevel::kInfo);
  part->Hold();
  return part;
}

void CallLog::Append(CallLog& other) {
  buffer_.append(other.buffer_);
  other.buffer_.clear();
  if (!holding_ && buffer_.size() >= kFlushBytes) Flush();
}

void AppendDecimal(int64_t value, std::string& out) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and ec needs no check.
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), value);
  out.append(digits, end);
}

}  // namespace logging
