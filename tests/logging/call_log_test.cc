/*
 * Sends lines through a CallLog into a BatchSink, which keeps each Write apart, so the tests can
 * check when lines go out as well as what they say. Messages then splits a batch into its lines,
 * failing if one is cut, and strips the time prefix. Most logs live in an inner block because
 * destroying the log is what hands over its remaining lines; the sink has to outlive it and is
 * read afterwards. The last test covers the one-line summary of a call.
 */
#include "logging/call_log.h"

#include <chrono>
#include <optional>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/call_summary.h"

namespace {

// Keeps every batch as it came.
class BatchSink : public logging::LogSink {
 public:
  void Write(std::string_view lines) override {
    // Needed by the concurrent test, where eight threads write to one sink.
    std::lock_guard<std::mutex> lock(mu_);
    batches_.emplace_back(lines);
  }
  // Returns a copy, so callers can loop over it without holding the lock.
  std::vector<std::string> batches() {
    std::lock_guard<std::mutex> lock(mu_);
    return batches_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> batches_;
};

// A date, a time and a space, then text up to the first newline, which belongs to the match.
const std::regex kLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [^\n]*\n)");

// The messages of a batch, or a failure if it is not made of whole lines.
std::vector<std::string> Messages(const std::string& batch) {
  std::vector<std::string> messages;
  size_t at = 0;
  for (auto it = std::sregex_iterator(batch.begin(), batch.end(), kLine); it != std::sregex_iterator(); ++it) {
    // The iterator skips text that does not match, so a match starting later than the previous one
    // ended reveals a stray piece between them.
    EXPECT_EQ(static_cast<size_t>(it->position()), at) << "not a whole line at byte " << at;
    // Cuts the prefix in front and the newline behind: with a 20-character prefix, a 26-character
    // match leaves the 5 of "plain".
    messages.push_back(it->str().substr(logging::kPrefixLength, it->length() - logging::kPrefixLength - 1));
    at = static_cast<size_t>(it->position() + it->length());
  }
  // Text after the last newline never matches, so it shows up only as this difference in length.
  EXPECT_EQ(at, batch.size()) << "a batch ends inside a line";
  return messages;
}

TEST(CallLogTest, LinesLookLikeTheProcessLoggersAndGoOutWhenTheCallEnds) {
  BatchSink sink;
  {
    logging::CallLog log(&sink);
    log.Line("plain");
    log.Line("ends with a newline\n");
    log.Line("");
    log.Linef("%d models, %s", 12, "formatted");
    // Between Begin and End the text is appended straight to the log's own string, and the pieces
    // come out as one line.
    std::string& line = log.Begin();
    line.append("built ");
    logging::AppendDecimal(-7, line);
    log.End();
    // Has to be checked inside the block, while the log is still alive.
    EXPECT_TRUE(sink.batches().empty()) << "lines went out before the call ended";
  }
  const std::vector<std::string> batches = sink.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(Messages(batches[0]),
            (std::vector<std::string>{"plain", "ends with a newline", "", "12 models, formatted", "built -7"}));
}

TEST(CallLogTest, LargeCallsGoOutInBatchesOfWholeLinesInOrder) {
  BatchSink sink;
  constexpr int kLines = 20000;
  {
    logging::CallLog log(&sink);
    for (int i = 0; i < kLines; ++i) log.Linef("[DEBUG] Enhanced %d/%d models...", i, kLines);
  }
  std::vector<std::string> all;
  const std::vector<std::string> batches = sink.batches();
  EXPECT_GT(batches.size(), 1u);
  for (const std::string& batch : batches) {
    // A batch may exceed the flush size by the line that crossed it. The longest line here is 59
    // bytes with prefix and newline, so 100 leaves room.
    EXPECT_LE(batch.size(), logging::CallLog::kFlushBytes + 100);
    for (std::string& message : Messages(batch)) all.push_back(std::move(message));
  }
  ASSERT_EQ(all.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) {
    ASSERT_EQ(all[i], "[DEBUG] Enhanced " + std::to_string(i) + "/" + std::to_string(kLines) + " models...");
  }
}

TEST(CallLogTest, HeldLinesWaitAndDiscardedOnesNeverAppear) {
  BatchSink sink;
  {
    logging::CallLog log(&sink);
    log.Hold();
    // About 420,000 bytes with prefixes, meant to pass the flush size so that only the hold can be
    // keeping the sink empty.
    for (int i = 0; i < 5000; ++i) log.Line("held line that is long enough to pass the batch size in the end");
    EXPECT_TRUE(sink.batches().empty());
    log.Discard();
    // Goes out without a Release, which shows that Discard ends the hold as well as dropping the
    // held lines.
    log.Line("after");
  }
  ASSERT_EQ(sink.batches().size(), 1u);
  EXPECT_EQ(Messages(sink.batches()[0]), std::vector<std::string>{"after"});

  BatchSink released;
  {
    logging::CallLog log(&released);
    log.Hold();
    log.Line("one");
    // Release lets the held line go but does not force a write: "one" and "two" arrive in a single
    // batch.
    log.Release();
    log.Line("two");
  }
  ASSERT_EQ(released.batches().size(), 1u);
  EXPECT_EQ(Messages(released.batches()[0]), (std::vector<std::string>{"one", "two"}));
}

TEST(CallLogTest, WithoutASinkNothingIsWritten) {
  logging::CallLog log(nullptr);
  EXPECT_FALSE(log.enabled());
  log.Line("dropped");
  log.Linef("%s", "dropped");
  log.Flush();
}

// Calls running side by side through the process logger: each call's lines
// stay whole and in its order; batches of different calls may interleave.
TEST(CallLogTest, ConcurrentCallsInterleaveOnlyInWholeLines) {
  BatchSink sink;
  // Set before the threads start, because each of them asks ProcessLog for its sink; it is reset
  // only after all have been joined.
  logging::SetSink(&sink);
  constexpr int kCalls = 8;
  constexpr int kLines = 3000;
  std::vector<std::thread> calls;
  for (int c = 0; c < kCalls; ++c) {
    calls.emplace_back([c] {
      logging::CallLog log(logging::ProcessLog());
      for (int i = 0; i < kLines; ++i) log.Linef("call %d line %d of a call that writes many lines", c, i);
    });
  }
  for (std::thread& call : calls) call.join();
  logging::SetSink(nullptr);

  std::vector<int> next(kCalls, 0);
  for (const std::string& batch : sink.batches()) {
    for (const std::string& message : Messages(batch)) {
      int call = -1, line = -1;
      ASSERT_EQ(sscanf(message.c_str(), "call %d line %d", &call, &line), 2) << message;
      // The range is asserted because call is used as an index into next.
      ASSERT_GE(call, 0);
      ASSERT_LT(call, kCalls);
      EXPECT_EQ(line, next[call]) << "call " << call << " out of order";
      // Continues from the line actually seen, so one gap is reported once and not for every later
      // line.
      next[call] = line + 1;
    }
  }
  // Catches lines missing at the end of a call, which leave no gap for the loop above to notice.
  for (int c = 0; c < kCalls; ++c) EXPECT_EQ(next[c], kLines) << "call " << c << " lost lines";
}

TEST(CallLogTest, InfoLevelLeavesOutDebugLinesOnly) {
  for (logging::LogLevel level : {logging::LogLevel::kDebug, logging::LogLevel::kInfo}) {
    const bool debug = level == logging::LogLevel::kDebug;
    SCOPED_TRACE(debug ? "debug" : "info");
    BatchSink sink;
    {
      logging::CallLog log(&sink, level);
      EXPECT_EQ(log.debug(), debug);
      log.Linef("Received request to classify %d models", 2);
      log.Debugf("[DEBUG] Converted %d proto models to internal models", 2);
      log.Line("Error: kept");
    }
    const std::vector<std::string> batches = sink.batches();
    ASSERT_EQ(batches.size(), 1u);
    // Only the Debugf line depends on the level; lines from Line and Linef are expected at both,
    // in the order written.
    std::vector<std::string> expected = {"Received request to classify 2 models"};
    if (debug) expected.push_back("[DEBUG] Converted 2 proto models to internal models");
    expected.push_back("Error: kept");
    EXPECT_EQ(Messages(batches[0]), expected);
  }
  logging::CallLog off(nullptr, logging::LogLevel::kDebug);
  EXPECT_FALSE(off.debug()) << "a log without a sink formats nothing";
}

TEST(CallSummaryTest, OneStableLinePerCall) {
  using std::chrono::microseconds;
  // An unknown model count prints as "?". Times are in milliseconds with one decimal: 12345
  // microseconds give 12.3 and 40 give 0.0. Line breaks in the method or status come out as
  // visible escapes, so a call cannot spread over two lines.
  struct Case {
    const char* method;
    std::optional<size_t> models;
    const char* status;
    std::chrono::nanoseconds took;
    const char* line;
  } cases[] = {
      {"ClassifyModels", 10000, "OK", microseconds(12345), "ClassifyModels: 10000 models, OK, 12.3 ms"},
      {"ClassifyModels", std::nullopt, "INTERNAL", microseconds(40), "ClassifyModels: ? models, INTERNAL, 0.0 ms"},
      {"ClassifyModelsWithCriteria", 0, "OK", microseconds(140), "ClassifyModelsWithCriteria: 0 models, OK, 0.1 ms"},
      {"ClassifyModels", 1, "RESOURCE_EXHAUSTED", std::chrono::seconds(2),
       "ClassifyModels: 1 models, RESOURCE_EXHAUSTED, 2000.0 ms"},
      {"Evil\nmethod", 1, "OK\r", microseconds(0), "Evil\\nmethod: 1 models, OK\\r, 0.0 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(logging::CallSummary(c.method, c.models, c.status, c.took), c.line);
  }
  BatchSink sink;
  logging::LogCallSummary(&sink, "ClassifyModels", 3, "OK", microseconds(1500));
  // With a null sink this call writes nothing, so the sink above still holds one batch.
  logging::LogCallSummary(nullptr, "ClassifyModels", 3, "OK", microseconds(1500));
  ASSERT_EQ(sink.batches().size(), 1u);
  EXPECT_EQ(Messages(sink.batches()[0]), std::vector<std::string>{"ClassifyModels: 3 models, OK, 1.5 ms"});
}

}  // namespace
