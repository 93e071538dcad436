// Hands memory the allocator holds free back to the operating system.
//
// tcmalloc keeps what a call freed for the next call instead of unmapping
// it, so one burst of large requests (four requests at the 50 MiB limit at
// once, even refused ones, are buffered whole by gRPC first) leaves the
// resident set at the burst's peak for the rest of the process's life. The
// returner looks at the allocator's free bytes now and then and gives back
// what is beyond a small reserve: the reserve serves the steady calls, and
// nothing runs on any call's path. With another allocator (glibc's, or a
// sanitizer's) it does nothing: glibc unmaps blocks this large by itself.
#ifndef HOST_FREED_MEMORY_H_
#define HOST_FREED_MEMORY_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

namespace host {

// Bytes the allocator holds free and still mapped; none when the process
// runs without tcmalloc.
std::optional<size_t> AllocatorFreeBytes();

// Gives the free bytes beyond `keep` back to the operating system now;
// returns how many it asked the allocator to release (0 without tcmalloc).
size_t ReturnFreedMemory(size_t keep);

// Hands the free memory that the calling thread's cache holds to the
// allocator's shared pool, where other threads reuse it and whole free
// pages can be given back: for a thread that has just freed much of what
// it made (reading the knowledge files) and will make little soon. Nothing
// without tcmalloc.
void ReturnThreadCache();

// A thread that calls ReturnFreedMemory(keep) every `interval` until the
// returner is destroyed; none is started without tcmalloc.
class FreedMemoryReturner {
 public:
  FreedMemoryReturner(size_t keep, std::chrono::milliseconds interval);
  // Stops the thread.
  ~FreedMemoryReturner();
  FreedMemoryReturner(const FreedMemoryReturner&) = delete;
  FreedMemoryReturner& operator=(const FreedMemoryReturner&) = delete;

 private:
  void run(size_t keep, std::chrono::milliseconds interval);

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  std::thread thread_;     // declared last: starts when the rest is ready
};

}  // namespace host

#endif  // HOST_FREED_MEMORY_H_
