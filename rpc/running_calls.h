// The calls a service of the host has begun and not yet ended, so that the
// stop can refuse new ones and wait for these.
//
// gRPC's own graceful stop counts only the calls it has handed to a service,
// and it closes each connection as soon as its last call has ended, before
// the client has read the end of a large answer. So the host stops in its own
// order: services refuse calls through RunningCalls once the stop has begun,
// the stop waits here until the calls begun before have ended, and only then
// shuts gRPC down.
#ifndef RPC_RUNNING_CALLS_H_
#define RPC_RUNNING_CALLS_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace rpc {

// Thread-safe; every method may be called from any thread.
class RunningCalls {
 public:
  RunningCalls() = default;
  RunningCalls(const RunningCalls&) = delete;
  RunningCalls& operator=(const RunningCalls&) = delete;

  // Counts a call that begins. False once the stop has begun: the call is not
  // counted, and the service must refuse it (UNAVAILABLE).
  [[nodiscard]] bool Begin();

  // Ends a call that Begin counted.
  void End();

  // Refuses every call from now on.
  void Stop();

  // Waits until no counted call is left or the deadline has passed; true in
  // the first case.
  bool WaitUntilNone(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable none_;
  size_t running_ = 0;     // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
};

}  // namespace rpc

#endif  // RPC_RUNNING_CALLS_H_
