/*
 * Run publishes one deadline, then starts a thread per face and joins them all.
 */
#include "host/stop_sequence.h"

#include <thread>

namespace host {

void StopSequence::Run() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace_);
  deadline_.store(deadline.time_since_epoch().count());
  std::vector<std::thread> stopping;
  // Each captured reference names an element of faces_, which outlives the joins.
  for (const StopFace& face : faces_) stopping.emplace_back([&face, deadline] { face(deadline); });
  for (std::thread& thread : stopping) thread.join();
}

}  // namespace host
