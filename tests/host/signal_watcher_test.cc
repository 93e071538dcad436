// Runs in a binary of its own: signals go to the whole process, which must
// have them blocked in every thread.
#include "host/signal_watcher.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

bool Pending(int signalNumber) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, signalNumber) == 1;
}

TEST(SignalWatcherTest, FirstSignalCallsBackOnceLaterOnesHaveNoEffect) {
  host::BlockShutdownSignals();
  std::atomic<int> calls{0};
  std::atomic<int> received{0};
  {
    host::SignalWatcher watcher([&](int signalNumber) {
      received = signalNumber;
      ++calls;
    });
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  }  // joins: the callback has run
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(received.load(), SIGTERM);

  // A second signal stays blocked and pending: the process lives on.
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(Pending(SIGINT));

  // Leave the process clean for other tests.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  timespec noWait{0, 0};
  EXPECT_EQ(sigtimedwait(&set, nullptr, &noWait), SIGINT);
}

TEST(SignalWatcherTest, InterruptIsWatchedToo) {
  host::BlockShutdownSignals();
  std::atomic<int> received{0};
  {
    host::SignalWatcher watcher([&](int signalNumber) { received = signalNumber; });
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
  }
  EXPECT_EQ(received.load(), SIGINT);
}

TEST(SignalWatcherDeathTest, SignalBeforeWatcherStartsEndsProcess) {
  EXPECT_EXIT(
      {
        host::BlockShutdownSignals();
        raise(SIGTERM);
        host::SignalWatcher watcher([](int) { _exit(3); });
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
