#include "host/reload_signal.h"

#include <signal.h>

#include <utility>

namespace host {
namespace {

sigset_t ReloadSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockReloadSignal() {
  sigset_t set = ReloadSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ReloadSignalWatcher::ReloadSignalWatcher(std::function<void()> onReload) {
  // An ignored signal (nohup) would be discarded instead of waiting for
  // sigwait; subscribing un-ignores it.
  signal(SIGHUP, SIG_DFL);
  thread_ = std::thread([this, onReload = std::move(onReload)] {
    const sigset_t set = ReloadSignals();
    int signalNumber = 0;
    while (sigwait(&set, &signalNumber) == 0 && !stopping_.load()) onReload();
  });
}

ReloadSignalWatcher::~ReloadSignalWatcher() {
  stopping_.store(true);
  // Wakes the thread's sigwait; if the thread is not waiting yet, the signal
  // stays pending for it (it is blocked there) and ends its next wait.
  pthread_kill(thread_.native_handle(), SIGHUP);
  thread_.join();
}

}  // namespace host
