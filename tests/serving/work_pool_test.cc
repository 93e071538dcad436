#include "serving/work_pool.h"

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

namespace serving {
namespace {

// Set once; waited for by the test's thread.
class Event {
 public:
  void Set() {
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  void Wait() { future_.wait(); }

 private:
  std::once_flag once_;
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

TEST(WorkPoolTest, RunsEveryQueuedJobBeforeItEnds) {
  std::atomic<int> ran = 0;
  std::latch release(1);
  {
    WorkPool pool(1);
    pool.Submit([&] { release.wait(); });
    for (int i = 0; i < 100; ++i) pool.Submit([&] { ++ran; });
    release.count_down();
  }  // the destructor drains the queue
  EXPECT_EQ(ran, 100);
}

TEST(WorkPoolTest, IdleThreadsTakeOffloadsAndBusyOnesRefuse) {
  WorkPool pool(1);
  Event busy;
  std::latch release(1);
  pool.Submit([&] {
    busy.Set();
    release.wait();
  });
  busy.Wait();
  // Its one thread is busy: an offload is refused and dropped.
  std::atomic<bool> dropped = true;
  EXPECT_FALSE(pool.TrySubmitToIdle([&] { dropped = false; }));
  release.count_down();
  // Once the thread waits again, an offload runs on it.
  Event offloaded;
  while (!pool.TrySubmitToIdle([&] { offloaded.Set(); })) std::this_thread::yield();
  offloaded.Wait();
  EXPECT_TRUE(dropped);
}

TEST(ModelBudgetTest, ACallWaitsForRoomAndACallLargerThanTheBudgetRunsAlone) {
  ModelBudget budget(1000);
  ASSERT_TRUE(budget.Acquire(800, nullptr));
  Event waiting;
  auto second = std::async(std::launch::async, [&] {
    return budget.Acquire(300, [&] {
      waiting.Set();  // asked only while it waits for room
      return false;
    });
  });
  waiting.Wait();
  budget.Release(800);
  EXPECT_TRUE(second.get());
  budget.Release(300);
  // More than the whole budget: taken when nothing else holds any.
  EXPECT_TRUE(budget.Acquire(5000, nullptr));
  budget.Release(5000);
}

TEST(ModelBudgetTest, ACancelledWaitTakesNothing) {
  ModelBudget budget(1000);
  ASSERT_TRUE(budget.Acquire(1000, nullptr));
  std::atomic<bool> cancel = false;
  Event waiting;
  auto refused = std::async(std::launch::async, [&] {
    return budget.Acquire(1, [&] {
      waiting.Set();
      return cancel.load();
    });
  });
  waiting.Wait();
  cancel = true;
  EXPECT_FALSE(refused.get());
  budget.Release(1000);
  // Nothing was left held by the cancelled call.
  EXPECT_TRUE(budget.Acquire(1000, [] { return true; }));
}

}  // namespace
}  // namespace serving
