/*
 * Counts calls under one mutex, so a Begin racing with Stop is either refused or counted and
 * waited for.
 */
#include "rpc/running_calls.h"

namespace rpc {

bool RunningCalls::Begin() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return false;
  ++running_;
  return true;
}

void RunningCalls::End() {
  std::lock_guard<std::mutex> lock(mu_);
  // Needs a Begin that returned true: the count is unsigned and would wrap below 0.
  if (--running_ == 0) none_.notify_all();
}

void RunningCalls::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_ = true;
}

bool RunningCalls::WaitUntilNone(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return none_.wait_until(lock, deadline, [this] { return running_ == 0; });
}

}  // namespace rpc
