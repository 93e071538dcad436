/*
 * One mutex guards the set and the stop flag, so a stream open at the stop is ended by EndAll and
 * a later one refused by Add.
 */
#include "rpc/open_streams.h"

namespace rpc {

bool OpenStreams::Add(Stream* stream) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return false;
  streams_.insert(stream);
  return true;
}

void OpenStreams::Remove(Stream* stream) {
  std::lock_guard<std::mutex> lock(mu_);
  streams_.erase(stream);
}

void OpenStreams::EndAll() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return;
  stopping_ = true;
  for (Stream* stream : streams_) stream->EndForStop();
}

}  // namespace rpc
