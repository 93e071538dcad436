// The interrupt (SIGINT) and termination (SIGTERM) signals, taken by one
// dedicated thread.
//
// Both signals are blocked in every thread, so that none of gRPC's threads is
// chosen to die of them; the watcher takes the first one with sigwait and
// stops the server from an ordinary thread. Signals after the first stay
// blocked and pending, so they have no effect.
#ifndef HOST_SIGNAL_WATCHER_H_
#define HOST_SIGNAL_WATCHER_H_

#include <functional>
#include <thread>

namespace host {

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread it
// starts afterwards. Call at the top of main, before gRPC starts any thread.
void BlockShutdownSignals();

// Waits on its own thread for the first SIGINT or SIGTERM and then calls
// onFirstSignal with its number, once. A signal that arrived before the
// watcher started still has its default effect: the process ends at once.
class SignalWatcher {
 public:
  explicit SignalWatcher(std::function<void(int)> onFirstSignal);
  // Waits for the watcher's thread, which ends after the callback returns.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  std::thread thread_;
};

}  // namespace host

#endif  // HOST_SIGNAL_WATCHER_H_
