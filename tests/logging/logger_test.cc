/*
 * Checks the logging calls at two levels: some tests swap in a sink that keeps lines in memory,
 * while one sends real standard error through a pipe. The fixture installs its sink before a test
 * body runs and removes it afterwards, so a test logs first and then reads back a copy of the
 * lines. The time zone is fixed during static initialisation, because the prefix test compares
 * against local time. Lines are cut at byte 20, the width of the date and time prefix with its
 * trailing space. The escaping test calls Sanitize directly and needs no sink.
 */
#include "logging/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A zone half an hour off any whole-hour zone, set before anything logs, so a
// prefix in UTC (or in the machine's zone) cannot pass for local time.
const bool kZoneSet = [] {
  // POSIX counts offsets west of Greenwich as positive, so -5:30 lies ahead of UTC: 00:00 UTC
  // reads 05:30 here. The angle brackets allow a sign and digits in the zone name.
  setenv("TZ", "<+0530>-5:30", 1);
  tzset();
  return true;
}();

class CapturingSink : public logging::LogSink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Copies the bytes, so the view need not outlive the call.
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy made under the lock, so a test can walk the lines while others are still
    // being added.
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Installs a capturing sink for the life of a test.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override { logging::SetSink(&sink_); }
  // Drops the pointer before sink_ is destroyed with the fixture; later logging would otherwise
  // reach a dead object.
  void TearDown() override { logging::SetSink(nullptr); }
  CapturingSink sink_;
};

std::string Format(time_t t, bool local) {
  struct tm parts;
  if (local) {
    localtime_r(&t, &parts);
  } else {
    gmtime_r(&t, &parts);
  }
  // The text takes 20 bytes and a terminating nul, so 32 is enough.
  char text[32];
  strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S ", &parts);
  return text;
}

TEST_F(LoggerTest, PrefixIsLocalDateAndTime) {
  ASSERT_TRUE(kZoneSet);
  time_t before = time(nullptr);
  logging::Log("hello");
  time_t after = time(nullptr);

  std::vector<std::string> lines = sink_.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  ASSERT_TRUE(std::regex_match(line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} hello\n)"))) << line;
  std::string prefix = line.substr(0, 20);
  bool matched = false;
  // The clock may tick between the two readings, so each second in the range is tried: with before
  // 100 and after 102, the line may carry 100, 101 or 102.
  for (time_t t = before; t <= after; ++t) matched = matched || prefix == Format(t, true);
  EXPECT_TRUE(matched) << prefix << " is not the local time between " << Format(before, true) << "and "
                       << Format(after, true);
  EXPECT_NE(prefix, Format(before, false)) << "prefix is in UTC";
}

TEST_F(LoggerTest, NewlineAddedOnlyWhenMissing) {
  // Both fields are std::string because one case holds a nul byte: the explicit length 10 keeps
  // all of 3 + 1 + 6 bytes, where a C string would end after "nul".
  struct Case {
    std::string message;
    std::string body;  // the line after its 20-byte prefix
  } cases[] = {
      {"", "\n"},
      {"plain", "plain\n"},
      {"ends\n", "ends\n"},
      {"REQUEST [X]:\n{\n  \"a\": 1\n}", "REQUEST [X]:\n{\n  \"a\": 1\n}\n"},
      {"two\n\n", "two\n\n"},
      {std::string("nul\0inside", 10), std::string("nul\0inside\n", 11)},
  };
  for (const Case& c : cases) logging::Log(c.message);
  std::vector<std::string> lines = sink_.lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // Must stop the test here, as substr(20) throws on a shorter line.
    ASSERT_GE(lines[i].size(), 20u);
    EXPECT_EQ(lines[i].substr(20), cases[i].body);
  }
}

TEST_F(LoggerTest, LogfFormatsShortAndLongMessages) {
  // The second message comes to 5007 bytes, so formatting through a smaller fixed buffer would cut
  // it and fail the comparison.
  std::string longText(5000, 'x');
  logging::Logf("Received request to classify %d models", 42);
  logging::Logf("Error: %s", longText.c_str());
  std::vector<std::string> lines = sink_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(20), "Received request to classify 42 models\n");
  EXPECT_EQ(lines[1].substr(20), "Error: " + longText + "\n");
}

// The real destination: standard error redirected into a pipe that a reader
// drains. Lines far longer than the pipe's atomic write size, written by many
// threads at once, must still come out whole and one after the other.
TEST(LoggerStderrTest, ConcurrentLinesStayWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int savedStderr = dup(STDERR_FILENO);
  ASSERT_GE(savedStderr, 0);
  ASSERT_GE(dup2(fds[1], STDERR_FILENO), 0);
  // Leaves descriptor 2 as the only write end, so that restoring standard error later gives the
  // reader its end of file.
  close(fds[1]);

  std::string captured;
  // The reader has to run before the writers start: they send 160 lines of 20021 bytes, about 3.2
  // MB, and would block once the pipe was full.
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) captured.append(buffer, static_cast<size_t>(n));
  });

  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 20;
  constexpr size_t kLineLength = 20000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      // One letter per thread, 'a' to 'h', so a line made of two threads' output shows a mixed
      // fill.
      std::string message(kLineLength, static_cast<char>('a' + t));
      for (int i = 0; i < kLinesPerThread; ++i) logging::Log(message);
    });
  }
  for (std::thread& w : writers) w.join();
  dup2(savedStderr, STDERR_FILENO);  // closes the pipe's last write end
  close(savedStderr);
  // Wait for the reader before touching `captured`, which it fills without a lock.
  reader.join();
  close(fds[0]);

  std::vector<int> perThread(kThreads, 0);
  size_t start = 0;
  int lines = 0;
  while (start < captured.size()) {
    size_t end = captured.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    std::string_view line(captured.data() + start, end - start);
    SCOPED_TRACE(lines);
    ASSERT_EQ(line.size(), 20 + kLineLength);
    char fill = line[20];
    ASSERT_GE(fill, 'a');
    ASSERT_LT(fill, 'a' + kThreads);
    EXPECT_EQ(line.find_first_not_of(fill, 20), std::string_view::npos) << "lines interleaved";
    ++perThread[fill - 'a'];
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kLinesPerThread);
  // The total alone would miss one thread's line lost and another's doubled; the count per thread
  // does not.
  for (int count : perThread) EXPECT_EQ(count, kLinesPerThread);
}

TEST(SanitizeTest, EscapesControlCharactersOnly) {
  struct Case {
    const char* id;
    std::string input;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"plain", "OpenAI gpt-4o", "OpenAI gpt-4o"},
      {"forged line", "x\n2024/01/01 00:00:00 Shutting down", "x\\n2024/01/01 00:00:00 Shutting down"},
      {"cr and tab", "a\rb\tc", "a\\rb\\tc"},
      {"escape sequence", "\x1b[31mred", "\\x1b[31mred"},
      {"nul and del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      // Octal escapes where a letter or digit follows: a hex escape would swallow it.
      {"c1 next line", "a\302\205b", "a\\u0085b"},
      {"c1 csi", "\302\23331m", "\\u009b31m"},
      {"latin and cjk kept", "caf\xc3\xa9 \xe6\xa8\xa1\xe5\x9e\x8b \xc2\xa0",
       "caf\xc3\xa9 \xe6\xa8\xa1\xe5\x9e\x8b \xc2\xa0"},
      {"line separator kept", "a\342\200\250b", "a\342\200\250b"},
      {"invalid utf-8 kept", "\xff\xc2", "\xff\xc2"},
      {"lead byte of C1 before a line end", "\xc2\n", "\xc2\\n"},
      {"backslash kept", "a\\nb", "a\\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(logging::Sanitize(c.input), c.want);
  }
}

}  // namespace
