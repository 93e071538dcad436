// Collects log lines for the lifetime of the object: as the sink handed to a
// handler, or, with Install(), as the process logger's sink.
#ifndef TESTS_HANDLERS_LOG_CAPTURE_H_
#define TESTS_HANDLERS_LOG_CAPTURE_H_

#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"

namespace handlers {

class LogCapture : public logging::LogSink {
 public:
  LogCapture() = default;
  ~LogCapture() override {
    if (installed_) logging::SetSink(nullptr);
  }

  // Makes this the process logger's sink too.
  void Install() {
    logging::SetSink(this);
    installed_ = true;
  }

  // Batches hold whole lines; a line's message may itself hold line ends (the
  // request dump), so lines are told apart by the date and time they start with.
  void Write(std::string_view lines) override {
    static const std::regex kLineStart(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    std::lock_guard<std::mutex> lock(mu_);
    ++batches_;
    const std::string text(lines);
    std::vector<size_t> starts;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kLineStart); it != std::sregex_iterator(); ++it) {
      const size_t at = static_cast<size_t>(it->position());
      if (at == 0 || text[at - 1] == '\n') starts.push_back(at);
    }
    for (size_t i = 0; i < starts.size(); ++i) {
      const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
      // Without the prefix and the final line end.
      messages_.push_back(
          text.substr(starts[i] + logging::kPrefixLength, end - starts[i] - logging::kPrefixLength - 1));
    }
  }

  // The messages so far, without date prefix and line end.
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }
  // How many batches the lines came in.
  int batches() const {
    std::lock_guard<std::mutex> lock(mu_);
    return batches_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.clear();
    batches_ = 0;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> messages_;
  int batches_ = 0;
  bool installed_ = false;
};

}  // namespace handlers

#endif  // TESTS_HANDLERS_LOG_CAPTURE_H_
