// The stop of the whole process, begun by the first SIGINT or SIGTERM: every
// face of the service (each server the process runs) stops at once, all
// with the same deadline, after which what still runs is cancelled.
#ifndef HOST_STOP_SEQUENCE_H_
#define HOST_STOP_SEQUENCE_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

namespace host {

class StopSequence {
 public:
  // Stops one face: refuses new calls, lets the running ones end until the
  // deadline, cancels the rest; returns once the face has stopped.
  using StopFace = std::function<void(std::chrono::steady_clock::time_point deadline)>;

  explicit StopSequence(std::chrono::nanoseconds grace) : grace_(grace) {}
  StopSequence(const StopSequence&) = delete;
  StopSequence& operator=(const StopSequence&) = delete;

  // Adds a face; only before Run.
  void Add(StopFace stop) { faces_.push_back(std::move(stop)); }

  // Fixes the deadline (now + grace) and stops every face, each on its own
  // thread so that none waits for another; returns when all have stopped.
  // Call once.
  void Run();

  // The deadline, readable from any thread; time_point::max() until Run.
  std::chrono::steady_clock::time_point deadline() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deadline_.load()));
  }

 private:
  const std::chrono::nanoseconds grace_;
  std::vector<StopFace> faces_;
  std::atomic<std::chrono::steady_clock::rep> deadline_{
      std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
};

}  // namespace host

#endif  // HOST_STOP_SEQUENCE_H_
