// Threads of our own for the heavy part of large calls. gRPC's callback API
// runs handlers on a small shared set of threads (two on a two-core
// machine); a call of a hundred thousand models run there would stall every
// other call, health checks included, for its whole duration.
#ifndef SERVING_WORK_POOL_H_
#define SERVING_WORK_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace serving {

// A fixed set of threads taking jobs in the order they came.
class WorkPool {
 public:
  explicit WorkPool(size_t threads);
  // Runs the jobs already queued, then joins the threads.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void Submit(std::function<void()> job);

  // Runs `job` next on a thread that is idle now, ahead of jobs queued
  // later; false, dropping the job, when every thread is busy or already
  // has a job waiting for it.
  bool TrySubmitToIdle(std::function<void()> job);

 private:
  void run();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
  size_t idle_ = 0;                         // threads waiting for a job; guarded by mu_
  std::vector<std::thread> threads_;
};

// A process-wide allowance of models being handled at once, so that several
// large calls together cannot exhaust memory: each call takes its share
// before working on its models and gives it back when done. A call larger
// than the whole allowance runs when nothing else holds any.
class ModelBudget {
 public:
  explicit ModelBudget(size_t capacity) : capacity_(capacity) {}

  // Waits until `models` fit, or until `cancelled` says true (checked every
  // few milliseconds); true when taken.
  bool Acquire(size_t models, const std::function<bool()>& cancelled);
  void Release(size_t models);

  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable freed_;
  size_t inUse_ = 0;  // guarded by mu_
};

}  // namespace serving

#endif  // SERVING_WORK_POOL_H_
