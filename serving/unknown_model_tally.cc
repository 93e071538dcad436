/*
 * Keeps approximate counts of the unknown models that calls report, in a list of at most kTracked
 * entries. Record reduces a call to its distinct identifiers before it takes the lock, then merges
 * them into the list, where a newcomer may replace the least counted entry once the list is full.
 * An entry's overcount is the part of its count that was assumed rather than seen.
 */
#include "serving/unknown_model_tally.h"

#include <algorithm>
#include <array>
#include <functional>

namespace serving {
namespace {

constexpr uint32_t kEmptySlot = UINT32_MAX;

}  // namespace

// Gives one item per identifier, in order of first appearance, with `times` summed and `last`
// taken from the latest.
std::vector<UnknownModelTally::Seen> UnknownModelTally::distinct(const std::vector<Seen>& seen) {
  // Open addressing over the positions in `out`: no allocation per item.
  size_t capacity = 16;
  while (capacity < 2 * seen.size()) capacity <<= 1;
  // The capacity is a power of two, so the mask wraps the probe, and at least twice the number of
  // items: 20 items get 64 slots. Some slot is thus still free, which is what ends the probe loop
  // for a new identifier.
  const size_t mask = capacity - 1;
  std::vector<uint32_t> slots(capacity, kEmptySlot);
  std::vector<Seen> out;
  for (const Seen& one : seen) {
    for (size_t at = std::hash<std::string_view>()(one.id) & mask;; at = (at + 1) & mask) {
      uint32_t& slot = slots[at];
      if (slot == kEmptySlot) {
        slot = static_cast<uint32_t>(out.size());
        out.push_back(one);
        break;
      }
      if (out[slot].id == one.id) {
        out[slot].last = one.last;
        out[slot].times += one.times;
        break;
      }
    }
  }
  return out;
}

void UnknownModelTally::Record(const handlers::UnknownModels& call) {
  if (call.otherProvider() > 0) otherProvider_.fetch_add(call.otherProvider(), std::memory_order_relaxed);
  if (call.withoutContext() > 0) withoutContext_.fetch_add(call.withoutContext(), std::memory_order_relaxed);
  if (call.models().empty()) return;
  std::vector<Seen> sent;
  sent.reserve(call.models().size());
  for (const handlers::UnknownModel& model : call.models()) sent.push_back({model.id, &model, 1});
  std::vector<Seen> seen = distinct(sent);
  uint64_t leftOut = 0;
  if (seen.size() > kTracked) {
    // The call's most frequent (of equally frequent ones, any).
    std::nth_element(seen.begin(), seen.begin() + kTracked, seen.end(),
                     [](const Seen& a, const Seen& b) { return a.times > b.times; });
    // nth_element puts the largest count among the items cut at this position: if those came 3, 2
    // and 1 times, leftOut is 3.
    leftOut = seen[kTracked].times;
    seen.resize(kTracked);
  }
  // Views into the call's texts, as the identifiers are.
  for (Seen& one : seen) one.id = knowledge::NormalizeIdentifier(one.id).base;
  // Different identifiers may share one base. Joining them again keeps a new one from being given
  // two entries in the merge.
  seen = distinct(seen);
  std::lock_guard<std::mutex> lock(mu_);
  mergeLocked(seen, leftOut);
}

void UnknownModelTally::noteLast(Entry& entry, const handlers::UnknownModel& model) {
  entry.provider.assign(model.provider);
  entry.contextSize = model.contextSize;
}

void UnknownModelTally::mergeLocked(const std::vector<Seen>& seen, uint64_t leftOut) {
  auto least = [this] {
    return std::min_element(entries_.begin(), entries_.end(),
                            [](const Entry& a, const Entry& b) { return a.count < b.count; });
  };
  // How often an identifier that is not on the list may have come before:
  // never, until the list has been full.
  const uint64_t floor = entries_.size() < kTracked ? 0 : least()->count;
  std::array<bool, kTracked> named{};
  // Newcomers wait until the listed identifiers have been raised, so that none of those is
  // replaced on an outdated count and the positions in `named` stay valid.
  std::vector<const Seen*> fresh;
  for (const Seen& one : seen) {
    const auto found = positions_.find(one.id);
    if (found == positions_.end()) {
      fresh.push_back(&one);
      continue;
    }
    Entry& entry = entries_[found->second];
    entry.count += one.times;
    noteLast(entry, *one.last);
    named[found->second] = true;
  }
  // A listed identifier that the call did not name may be among those cut, so it is credited with
  // the most that one of them came, and its overcount grows by as much.
  if (leftOut > 0) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (named[i]) continue;
      entries_[i].count += leftOut;
      entries_[i].overcount += leftOut;
    }
  }
  for (const Seen* one : fresh) {
    Entry* entry = nullptr;
    if (entries_.size() < kTracked) {
      entry = &entries_.emplace_back();
    } else {
      // It takes the least counted place if it now counts more.
      const auto replaced = least();
      // A tie keeps the old entry: with a floor of 7 and 3 new occurrences, a least count of 10
      // stays and one of 9 is replaced.
      if (replaced->count >= floor + one->times) continue;
      // Must come before the entry's id is overwritten below, as that id is the key to remove.
      positions_.erase(replaced->id);
      entry = &*replaced;
    }
    entry->id.assign(one->id);
    // With a floor of 7, an identifier seen 3 times enters with count 10 and overcount 7.
    entry->count = floor + one->times;
    entry->overcount = floor;
    noteLast(*entry, *one->last);
    positions_.emplace(entry->id, static_cast<uint32_t>(entry - entries_.data()));
  }
}

std::vector<UnknownModelTally::Entry> UnknownModelTally::Top() const {
  std::vector<Entry> top;
  {
    std::lock_guard<std::mutex> lock(mu_);
    top = entries_;
  }
  // Sorts the copy after the lock is released, so recording calls wait only for the copying. Equal
  // counts go by identifier, which keeps the order repeatable.
  std::sort(top.begin(), top.end(),
            [](const Entry& a, const Entry& b) { return a.count != b.count ? a.count > b.count : a.id < b.id; });
  return top;
}

}  // namespace serving
