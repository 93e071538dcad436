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
// always on the list. A call is counted as one summary of its own, made
// outside the lock: its identifiers as sent (lower-cased) are counted
// exactly; a call with more than kTracked distinct ones keeps its most
// frequent, and what it leaves out counts, for every identifier on the list
// that it does not name, as often as the most frequent it left out. Only the
// identifiers kept are normalized (knowledge::NormalizeIdentifier, the
// dearest step), and those that normalize alike are added up. Under the
// lock the two summaries merge in work bounded by kTracked, however large
// the call. (So in a call cut short, forms of one identifier, such as two
// snapshots, are weighed apart before the cut.)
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
#include "knowledge/identifier.h"

namespace serving {

class UnknownModelTally final : public handlers::UnknownModelsSink {
 public:
  static constexpr size_t kTracked = 100;

  // One identifier on the list, with the provider and context size of the
  // last answer that held it.
  struct Entry {
    std::string id;
    uint64_t count = 0;
    // At most this much of `count` may be another identifier's (the one it
    // replaced) or what a large call left out.
    uint64_t overcount = 0;
    std::string provider;
    int32_t contextSize = 0;
  };

  UnknownModelTally() { entries_.reserve(kTracked); }  // never moved: positions_ views their ids
  UnknownModelTally(const UnknownModelTally&) = delete;
  UnknownModelTally& operator=(const UnknownModelTally&) = delete;

  // Adds one call's unknown models; the list is locked once for the call.
  // Any thread.
  void Record(const handlers::UnknownModels& call) override;

  // The list, most counted first (ties by identifier). Any thread.
  std::vector<Entry> Top() const;

  // Models answered with provider "other", and without a context size.
  uint64_t otherProvider() const { return otherProvider_.load(std::memory_order_relaxed); }
  uint64_t withoutContext() const { return withoutContext_.load(std::memory_order_relaxed); }

 private:
  // One identifier of a call, with how often the call held it, and the last
  // model that held it.
  struct Seen {
    std::string_view id;
    const handlers::UnknownModel* last;
    uint64_t times;
  };

  // Each distinct id of `seen` once, its times added up and its last model
  // kept, in the order first met.
  static std::vector<Seen> distinct(const std::vector<Seen>& seen);
  // Merges a call's `seen` identifiers (at most kTracked), which left out
  // others that came at most `leftOut` times each.
  void mergeLocked(const std::vector<Seen>& seen, uint64_t leftOut);
  static void noteLast(Entry& entry, const handlers::UnknownModel& model);

  std::atomic<uint64_t> otherProvider_{0};
  std::atomic<uint64_t> withoutContext_{0};
  mutable std::mutex mu_;
  std::vector<Entry> entries_;                                // guarded by mu_; at most kTracked
  std::unordered_map<std::string_view, uint32_t> positions_;  // guarded by mu_; entries_[i].id to i
};

}  // namespace serving

#endif  // SERVING_UNKNOWN_MODEL_TALLY_H_
