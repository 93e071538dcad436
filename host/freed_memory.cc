/*
 * Compares the free bytes in tcmalloc's page heap with a reserve and asks for the surplus to be
 * released, once on request or in rounds on a background thread. Between rounds that thread sleeps
 * on a condition variable, so destruction can cut the sleep short.
 */
#include "host/freed_memory.h"

// tcmalloc's C interface, declared weak: the symbols are there when the
// executable links tcmalloc and null otherwise, so the host library and its
// tests need not link it.
extern "C" {
int MallocExtension_GetNumericProperty(const char* property, size_t* value) __attribute__((weak));
void MallocExtension_ReleaseToSystem(size_t bytes) __attribute__((weak));
void MallocExtension_MarkThreadIdle() __attribute__((weak));
}

namespace host {
namespace {

bool HaveTcmalloc() {
  return MallocExtension_GetNumericProperty != nullptr && MallocExtension_ReleaseToSystem != nullptr;
}

}  // namespace

std::optional<size_t> AllocatorFreeBytes() {
  size_t bytes = 0;
  if (!HaveTcmalloc() || MallocExtension_GetNumericProperty("tcmalloc.pageheap_free_bytes", &bytes) == 0) {
    return std::nullopt;
  }
  return bytes;
}

size_t ReturnFreedMemory(size_t keep) {
  const std::optional<size_t> free = AllocatorFreeBytes();
  if (!free || *free <= keep) return 0;
  // The test above keeps this from wrapping: 200 MiB free with 64 MiB kept gives 136 MiB.
  const size_t excess = *free - keep;
  MallocExtension_ReleaseToSystem(excess);
  return excess;
}

void ReturnThreadCache() {
  if (MallocExtension_MarkThreadIdle != nullptr) MallocExtension_MarkThreadIdle();
}

FreedMemoryReturner::FreedMemoryReturner(size_t keep, std::chrono::milliseconds interval) {
  if (HaveTcmalloc()) thread_ = std::thread([this, keep, interval] { run(keep, interval); });
}

FreedMemoryReturner::~FreedMemoryReturner() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the mutex, so the thread cannot test the flag, miss the notification and sleep a
    // full interval.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FreedMemoryReturner::run(size_t keep, std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(mu_);
  // A timeout yields false and runs a round, so the first comes one interval after the start.
  while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
    lock.unlock();
    ReturnFreedMemory(keep);
    lock.lock();
  }
}

}  // namespace host
