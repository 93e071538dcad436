// What the service has met since it started and does not know, over every
// face and call: how many models it answered with provider "other" and
// without a context size, and which normalized identifiers came most often
// among them, the list a knowledge file's author works down.
//
// The list is bounded: at most kTracked identifiers are kept, by the
// space-saving count. An identifier met while every place is taken replaces
// the least counted one and starts from that count, so a count may exceed
// the true one by at most what it inherited (`overcount`), and an identifier
// that makes up more than 1/kTracked of all the unknown models met is
// always on the list.
#ifndef SERVING_UNKNOWN_MODEL_TALLY_H_
#define SERVING_UNKNOWN_MODEL_TALLY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "handlers/unknown_models.h"

namespace serving {

class UnknownModelTally final : public handlers::UnknownModelsSink {
 public:
  static constexpr size_t kTracked = 100;

  // One identifier on the list, with the provider and context size of the
  // last answer that held it.
  struct Entry {
    std::string id;
    uint64_t count = 0;
    uint64_t overcount = 0;  // at most this much of `count` may belong to identifiers it replaced
    std::string provider;
    int32_t contextSize = 0;
  };

  UnknownModelTally() { entries_.reserve(kTracked); }  // never moved: positions_ views their ids
  UnknownModelTally(const UnknownModelTally&) = delete;
  UnknownModelTally& operator=(const UnknownModelTally&) = delete;

  // Adds one call's unknown models: its identifiers are gathered first, and
  // the list is locked once for the call. Any thread.
  void Record(const handlers::UnknownModels& call) override;

  // The list, most counted first (ties by identifier). Any thread.
  std::vector<Entry> Top() const;

  // Models answered with provider "other", and without a context size.
  uint64_t otherProvider() const { return otherProvider_.load(std::memory_order_relaxed); }
  uint64_t withoutContext() const { return withoutContext_.load(std::memory_order_relaxed); }

 private:
  // One identifier of a call, with how often the call held it.
  struct Seen {
    const handlers::UnknownModel* last;
    uint64_t times;
  };

  void addLocked(const Seen& seen);

  std::atomic<uint64_t> otherProvider_{0};
  std::atomic<uint64_t> withoutContext_{0};
  mutable std::mutex mu_;
  std::vector<Entry> entries_;                                // guarded by mu_; at most kTracked
  std::unordered_map<std::string_view, uint32_t> positions_;  // guarded by mu_; entries_[i].id to i
};

}  // namespace serving

#endif  // SERVING_UNKNOWN_MODEL_TALLY_H_
