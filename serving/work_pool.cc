/*
 * Runs queued jobs on a fixed set of threads and rations models between calls, each class under
 * its own mutex. Workers take jobs from the front and run them with the lock released.
 */
#include "serving/work_pool.h"

#include <chrono>

namespace serving {

WorkPool::WorkPool(size_t threads) {
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkPool::Submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool WorkPool::TrySubmitToIdle(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A woken thread stays in idle_ until it retakes the lock, so queued jobs are counted against
    // it: with two idle and one queued, one more fits.
    if (stopping_ || idle_ <= jobs_.size()) return false;
    jobs_.push_front(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkPool::run() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping, and nothing left to run
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

bool ModelBudget::Acquire(size_t models, const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> lock(mu_);
  // The zero test lets a call above capacity_ in once nothing is held.
  while (inUse_ != 0 && inUse_ + models > capacity_) {
    if (cancelled && cancelled()) return false;
    // Cancelling notifies nobody here, hence the timed wait.
    freed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  inUse_ += models;
  return true;
}

void ModelBudget::Release(size_t models) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    inUse_ -= models;
  }
  freed_.notify_all();
}

}  // namespace serving
