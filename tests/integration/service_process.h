// The real service binary as a child process: started with arguments and
// environment of the test's choosing, its standard output and error captured
// by reader threads, signalled and awaited.
#ifndef TESTS_INTEGRATION_SERVICE_PROCESS_H_
#define TESTS_INTEGRATION_SERVICE_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace integration {

// A TCP port that nothing listens on right now.
int FreePort();

// What in a service's log explains an unexpected exit: a sanitizer's report
// if there is one, else the last lines but the per-model progress.
std::string ExitExcerpt(const std::string& log);

// Collects everything written to one pipe. Reading can be paused, so that
// the pipe fills up and the writer blocks.
class PipeReader {
 public:
  explicit PipeReader(int fd);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  std::string Text();
  // Forgets the text read so far, so that later waits see only what follows.
  void Clear();
  // True once the text contains `needle`, within the timeout.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout);
  // True once the writer has hit end of file, within the timeout.
  bool WaitForEnd(std::chrono::milliseconds timeout);
  void Pause();
  void Resume();
  // True once the pipe holds nearly its whole capacity unread (so a writer of
  // more is blocked), within the timeout. Use while paused.
  bool WaitUntilFull(std::chrono::milliseconds timeout);

 private:
  void run();

  const int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool paused_ = false;
  bool ended_ = false;
  std::thread thread_;
};

class ServiceProcess {
 public:
  // Starts the service binary (the one of this build, or the one that the
  // environment variable MODEL_SERVICE_BINARY names) with the arguments;
  // `environment` entries are
  // added to (or, with an empty value, set empty in) the test's environment.
  ServiceProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment = {});
  // Kills the process if it is still running.
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  PipeReader& out() { return *stdout_; }
  PipeReader& err() { return *stderr_; }
  void Signal(int signalNumber);
  // The exit status once the process has ended normally, within the
  // timeout; nullopt on timeout, -signal when a signal killed it.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  bool Running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::unique_ptr<PipeReader> stdout_;
  std::unique_ptr<PipeReader> stderr_;
};

}  // namespace integration

#endif  // TESTS_INTEGRATION_SERVICE_PROCESS_H_
