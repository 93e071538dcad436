// The hang-up signal (SIGHUP) as the operator's request to read the TLS
// certificates and the knowledge files again, taken by one dedicated thread.
//
// As with the stop signals, SIGHUP is blocked in every thread and taken with
// sigwait, so that it never interrupts gRPC's threads. Only a service with TLS
// or knowledge files blocks it; without them it keeps its default effect and
// ends the process.
#ifndef HOST_RELOAD_SIGNAL_H_
#define HOST_RELOAD_SIGNAL_H_

#include <atomic>
#include <functional>
#include <thread>

namespace host {

// Blocks SIGHUP in the calling thread and so in every thread it starts
// afterwards. Call before gRPC starts any thread.
void BlockReloadSignal();

// Calls onReload on its own thread for every SIGHUP (signals that arrive
// while it runs are merged into one more call), until destroyed.
class ReloadSignalWatcher {
 public:
  explicit ReloadSignalWatcher(std::function<void()> onReload);
  // Ends the watcher's thread, after a call in progress returns.
  ~ReloadSignalWatcher();
  ReloadSignalWatcher(const ReloadSignalWatcher&) = delete;
  ReloadSignalWatcher& operator=(const ReloadSignalWatcher&) = delete;

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace host

#endif  // HOST_RELOAD_SIGNAL_H_
