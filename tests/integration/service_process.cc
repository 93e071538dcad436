/*
 * Runs a program as a child of the test and gathers what it writes. The constructor makes a pipe
 * for each output stream, spawns the child on the write ends and hands each read end to a reader
 * thread, which appends to a text under a mutex and wakes the waiting calls. An exit status is
 * kept once collected, since a child can be reaped only once. Exit and end of output are awaited
 * separately, so a complete log needs both.
 */
#include "service_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace integration {

using namespace std::chrono_literals;

std::string ExitExcerpt(const std::string& log) {
  constexpr size_t kReportLines = 120;
  constexpr size_t kTailLines = 60;
  std::vector<std::string_view> kept;
  size_t report = std::string_view::npos;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + start, end - start);
    start = end + 1;
    if (line.find("] Enhanced ") != std::string_view::npos) continue;
    if (report == std::string_view::npos && line.find("Sanitizer") != std::string_view::npos) report = kept.size();
    kept.push_back(line);
  }
  // Without a report the last 60 kept lines are taken: of 100, indices 40 to 99. A report starting
  // at index 10 of 300 gives 10 to 129. The skipped progress lines count towards neither limit.
  const size_t from = report != std::string_view::npos ? report : kept.size() - std::min(kept.size(), kTailLines);
  const size_t to = report != std::string_view::npos ? std::min(kept.size(), report + kReportLines) : kept.size();
  std::string excerpt;
  for (size_t i = from; i < to; ++i) excerpt.append(kept[i]).push_back('\n');
  return excerpt;
}

int FreePort() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  // Port 0 in the zeroed address lets the kernel choose, and getsockname tells what it chose. If
  // either call fails, -1 is returned.
  int port = -1;
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin6_port);
  }
  close(fd);
  return port;
}

// thread_ is declared last, so the mutex, the text and the flags exist before run() uses them.
PipeReader::PipeReader(int fd) : fd_(fd), thread_([this] { run(); }) {}

PipeReader::~PipeReader() {
  // A paused reader would never reach end of file, and the join would hang.
  Resume();
  thread_.join();
  close(fd_);
}

void PipeReader::run() {
  char buffer[65536];
  for (;;) {
    {
      // A pause takes effect here; a read already under way still delivers one chunk. The lock is
      // released before read, which may block for long.
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return !paused_; });
    }
    ssize_t n = read(fd_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(mu_);
    if (n <= 0) {
      ended_ = true;
      cv_.notify_all();
      return;
    }
    text_.append(buffer, static_cast<size_t>(n));
    cv_.notify_all();
  }
}

std::string PipeReader::Text() {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

void PipeReader::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  text_.clear();
}

bool PipeReader::WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // Only the text that arrived since the last look is searched: logs of the
  // largest calls run to tens of megabytes.
  size_t from = 0;
  return cv_.wait_for(lock, timeout, [&] {
    if (from > text_.size()) from = 0;  // Cleared meanwhile.
    if (text_.find(needle, from) != std::string::npos) return true;
    // The next match may begin in text already searched: with 10 characters and a needle of 4,
    // positions 7 to 9 were too close to the end to match, so the next search starts at 7.
    from = text_.size() >= needle.size() ? text_.size() - needle.size() + 1 : 0;
    return false;
  });
}

bool PipeReader::WaitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return ended_; });
}

void PipeReader::Pause() {
  std::lock_guard<std::mutex> lock(mu_);
  paused_ = true;
}

void PipeReader::Resume() {
  std::lock_guard<std::mutex> lock(mu_);
  paused_ = false;
  cv_.notify_all();
}

bool PipeReader::WaitUntilFull(std::chrono::milliseconds timeout) {
  const int capacity = fcntl(fd_, F_GETPIPE_SZ);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int unread = 0;
    ioctl(fd_, FIONREAD, &unread);
    if (unread >= capacity - 4096) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

ServiceProcess::ServiceProcess(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& environment) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) abort();

  // MODEL_SERVICE_BINARY runs the same tests against another build.
  const char* binary = std::getenv("MODEL_SERVICE_BINARY");
  std::vector<std::string> argvText = {binary != nullptr && *binary != '\0' ? binary : SERVICE_BINARY};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = strchr(*e, '=');
    if (eq != nullptr) merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
  // The pointers are taken once envText is complete, since growing the vector could move its
  // strings.
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies, so the child keeps these while the original pipe ends
  // close at exec. A child spawned later inherits none of them and cannot delay this one's end of
  // file.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  // The child starts with no signal blocked, whatever the test's threads do.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, its readers would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  stdout_ = std::make_unique<PipeReader>(outPipe[0]);
  stderr_ = std::make_unique<PipeReader>(errPipe[0]);
}

ServiceProcess::~ServiceProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    WaitExit(60s);
  }
}

void ServiceProcess::Signal(int signalNumber) {
  // With a pid of -1, kill would signal every process it may.
  if (pid_ > 0) kill(pid_, signalNumber);
}

std::optional<int> ServiceProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_.has_value() && pid_ > 0) {
    int raw = 0;
    // Polled before the deadline is checked, so a timeout of 0 still looks once. Death by SIGKILL
    // is stored as -9.
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

bool ServiceProcess::Running() { return pid_ > 0 && !WaitExit(0ms).has_value(); }

}  // namespace integration
