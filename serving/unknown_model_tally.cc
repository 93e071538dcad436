#include "serving/unknown_model_tally.h"

#include <algorithm>

namespace serving {

void UnknownModelTally::Record(const handlers::UnknownModels& call) {
  if (call.otherProvider() > 0) otherProvider_.fetch_add(call.otherProvider(), std::memory_order_relaxed);
  if (call.withoutContext() > 0) withoutContext_.fetch_add(call.withoutContext(), std::memory_order_relaxed);
  const std::vector<handlers::UnknownModel>& models = call.models();
  if (models.empty()) return;

  // A call's identifiers are counted before the lock is taken: the lock is
  // then held for one update per distinct identifier, whatever the call's size.
  std::unordered_map<std::string_view, Seen> seen;
  seen.reserve(models.size());
  for (const handlers::UnknownModel& model : models) {
    auto [at, added] = seen.try_emplace(model.id, Seen{&model, 0});
    at->second.last = &model;
    ++at->second.times;
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [id, one] : seen) addLocked(one);
}

void UnknownModelTally::addLocked(const Seen& seen) {
  const handlers::UnknownModel& model = *seen.last;
  Entry* entry = nullptr;
  if (auto found = positions_.find(model.id); found != positions_.end()) {
    entry = &entries_[found->second];
    entry->count += seen.times;
  } else if (entries_.size() < kTracked) {
    entry = &entries_.emplace_back();
    entry->id.assign(model.id);
    entry->count = seen.times;
    positions_.emplace(entry->id, static_cast<uint32_t>(entries_.size() - 1));
  } else {
    // The least counted identifier gives up its place and its count.
    auto least = std::min_element(entries_.begin(), entries_.end(),
                                  [](const Entry& a, const Entry& b) { return a.count < b.count; });
    positions_.erase(least->id);
    least->id.assign(model.id);
    least->overcount = least->count;
    least->count += seen.times;
    positions_.emplace(least->id, static_cast<uint32_t>(least - entries_.begin()));
    entry = &*least;
  }
  entry->provider.assign(model.provider);
  entry->contextSize = model.contextSize;
}

std::vector<UnknownModelTally::Entry> UnknownModelTally::Top() const {
  std::vector<Entry> top;
  {
    std::lock_guard<std::mutex> lock(mu_);
    top = entries_;
  }
  std::sort(top.begin(), top.end(),
            [](const Entry& a, const Entry& b) { return a.count != b.count ? a.count > b.count : a.id < b.id; });
  return top;
}

}  // namespace serving
