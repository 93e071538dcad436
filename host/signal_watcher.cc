#include "host/signal_watcher.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace host {
namespace {

sigset_t ShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockShutdownSignals() {
  sigset_t set = ShutdownSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void(int)> onFirstSignal) {
  sigset_t set = ShutdownSignals();
  sigset_t pending;
  sigpending(&pending);
  if (sigismember(&pending, SIGINT) || sigismember(&pending, SIGTERM)) {
    // Unblocking delivers the pending signal here with its default action.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  // A signal ignored by inheritance (a shell's background job ignores SIGINT)
  // would be discarded instead of waiting for sigwait; subscribing un-ignores it.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  thread_ = std::thread([set, onFirstSignal = std::move(onFirstSignal)] {
    int signalNumber = 0;
    if (sigwait(&set, &signalNumber) == 0) onFirstSignal(signalNumber);
  });
}

SignalWatcher::~SignalWatcher() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace host
