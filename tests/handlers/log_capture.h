// Collects the process logger's lines for the lifetime of the object.
#ifndef TESTS_HANDLERS_LOG_CAPTURE_H_
#define TESTS_HANDLERS_LOG_CAPTURE_H_

#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"

namespace handlers {

class LogCapture : public logging::LogSink {
 public:
  LogCapture() { logging::SetSink(this); }
  ~LogCapture() override { logging::SetSink(nullptr); }

  void Write(std::string_view line) override {
    // Drop the "YYYY/MM/DD HH:MM:SS " prefix and the final newline.
    constexpr size_t kPrefix = 20;
    line.remove_prefix(kPrefix);
    line.remove_suffix(1);
    messages_.emplace_back(line);
  }

  // The messages so far, without date prefix and line end.
  const std::vector<std::string>& messages() const { return messages_; }
  void clear() { messages_.clear(); }

 private:
  std::vector<std::string> messages_;
};

}  // namespace handlers

#endif  // TESTS_HANDLERS_LOG_CAPTURE_H_
