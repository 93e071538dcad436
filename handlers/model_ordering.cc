#include "handlers/model_ordering.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "classifiers/text.h"
#include "models/labels.h"

namespace handlers {
namespace {

using classifiers::Contains;

struct Rank {
  std::string_view label;
  int rank;
};

// Rank tables: a lower rank sorts first; lookups match the whole label
// exactly, and a label outside a table takes the table's fallback rank.
constexpr Rank kProviderPriority[] = {{labels::kGemini, 0}, {labels::kOpenAI, 1}, {labels::kAnthropic, 2}};
constexpr int kUnknownProviderRank = 100;

constexpr Rank kGeminiTypePriority[] = {{labels::kTypeFlashLite, 0}, {labels::kTypeFlash, 1},
                                        {labels::kTypePro, 2},       {labels::kTypeThinking, 3},
                                        {labels::kTypeGemma, 4},     {labels::kTypeStandard, 5}};
constexpr int kGeminiFallbackRank = 5;  // "Standard"

// "other" stands for every type outside the table.
constexpr Rank kOpenAITypePriority[] = {{labels::kTypeMini, 0}, {labels::kTypeOSeries, 1}, {labels::kTypeGPT45, 2},
                                        {labels::kTypeGPT4, 3}, {labels::kTypeGPT35, 4},   {"other", 5}};
constexpr int kOpenAIOtherRank = 5;

constexpr Rank kClaudeTypePriority[] = {
    {labels::kTypeSonnet, 0}, {labels::kTypeOpus, 1}, {labels::kTypeHaiku, 2}, {"other", 3}};
constexpr int kClaudeFallbackRank = 3;  // "other"

template <size_t N>
int LookupRank(const Rank (&table)[N], std::string_view label, int fallback) {
  for (const Rank& entry : table) {
    if (entry.label == label) return entry.rank;
  }
  return fallback;
}

// Which type table orders a provider's models.
enum class TypeOrder : uint8_t { kGemini, kOpenAI, kClaude, kNone };

// Among OpenAI Mini models: the plain 4o mini first, then o1 mini, then their
// dated forms, then every other mini.
int MiniRank(std::string_view lowerName) {
  if (lowerName == "4o-mini" || lowerName == "gpt-4o-mini") return 0;
  if (lowerName == "o1-mini" || lowerName == "gpt-o1-mini") return 1;
  if (Contains(lowerName, "4o-mini")) return 2;
  if (Contains(lowerName, "o1-mini")) return 3;
  return 4;
}

constexpr int kOpenAIMiniRank = 0;  // "Mini"
constexpr int kOpenAIGpt4Rank = 3;  // "GPT 4", the only label of that rank.

// The sort keys of one model, computed once before sorting and packed small,
// because the stable sort moves them around many times.
struct modelInfo {
  double versionNum = 0;
  const char* lowerName = nullptr;  // Into the call's texts.
  uint32_t lowerNameSize = 0;
  uint32_t position = 0;  // Of the model in the caller's list.
  int16_t providerRank = kUnknownProviderRank;
  TypeOrder typeOrder = TypeOrder::kNone;
  int8_t typeRank = 0;  // From the table of typeOrder, for the model's type
                        // or "Mini" / "O Series" for some OpenAI names.
  int8_t miniRank = 4;
  bool isMini = false;      // Ordered as "Mini" (OpenAI only).
  bool base4oName = false;  // "gpt-4o" or "4o" exactly.
  bool named4o = false;     // Contains "4o" but not "4o-mini".

  std::string_view name() const { return {lowerName, lowerNameSize}; }
};

// How a provider label orders: its rank and which type table applies.
struct ProviderOrder {
  int16_t rank = kUnknownProviderRank;
  TypeOrder typeOrder = TypeOrder::kNone;
};

// `provider` is the engine's label, always lower-case.
ProviderOrder ProviderOrderOf(std::string_view provider) {
  ProviderOrder order;
  order.rank = static_cast<int16_t>(LookupRank(kProviderPriority, provider, kUnknownProviderRank));
  if (provider == labels::kGemini) {
    order.typeOrder = TypeOrder::kGemini;
  } else if (provider == labels::kAnthropic) {
    order.typeOrder = TypeOrder::kClaude;
  } else if (provider == labels::kOpenAI) {
    order.typeOrder = TypeOrder::kOpenAI;
  }
  return order;
}

// Labels mostly come from the engine's constant tables, so a call has only a
// handful of distinct ones, each at one address: what was worked out for a
// label is remembered by its address and length, and equal addresses mean
// equal texts.
template <typename Value, Value (*compute)(std::string_view)>
class LabelMemo {
 public:
  Value operator()(std::string_view label) {
    for (const Entry& entry : entries_) {
      if (entry.data == label.data() && entry.size == label.size()) return entry.value;
    }
    Value value = compute(label);
    if (entries_.size() < kMaxEntries) entries_.push_back({label.data(), label.size(), value});
    return value;
  }

 private:
  static constexpr size_t kMaxEntries = 16;
  struct Entry {
    const char* data;
    size_t size;
    Value value;
  };
  std::vector<Entry> entries_;
};

struct Describer {
  LabelMemo<ProviderOrder, ProviderOrderOf> providers;

  modelInfo operator()(const ClassifiedModel& model, uint32_t position) {
    const std::string_view lowerName = model.LowerName;
    modelInfo info;
    info.position = position;
    info.lowerName = lowerName.data();
    info.lowerNameSize = static_cast<uint32_t>(lowerName.size());
    info.versionNum = model.VersionNum;
    const ProviderOrder order = providers(model.Provider);
    info.providerRank = order.rank;
    info.typeOrder = order.typeOrder;
    std::string_view modelType = model.Type;
    switch (order.typeOrder) {
      case TypeOrder::kGemini:
        info.typeRank = static_cast<int8_t>(LookupRank(kGeminiTypePriority, modelType, kGeminiFallbackRank));
        break;
      case TypeOrder::kClaude:
        info.typeRank = static_cast<int8_t>(LookupRank(kClaudeTypePriority, modelType, kClaudeFallbackRank));
        break;
      case TypeOrder::kOpenAI:
        if (Contains(lowerName, "mini")) {
          modelType = labels::kTypeMini;
        } else if (!lowerName.empty() && lowerName.front() == 'o') {
          modelType = labels::kTypeOSeries;
        }
        info.typeRank = static_cast<int8_t>(LookupRank(kOpenAITypePriority, modelType, kOpenAIOtherRank));
        // Only the exact "Mini" label (rank 0) makes a Mini pair. Were
        // "MINI" or "mini" counted too while ranking as "other", a Mini pair
        // could order a before c, c before b by rank and b before a by rank:
        // no strict weak order, and then no sort result to rely on. The
        // engine writes only "Mini", so this leaves none of its Mini models out.
        info.isMini = info.typeRank == kOpenAIMiniRank;
        info.miniRank = static_cast<int8_t>(MiniRank(lowerName));
        info.base4oName = lowerName == "gpt-4o" || lowerName == "4o";
        info.named4o = Contains(lowerName, "4o") && !Contains(lowerName, "4o-mini");
        break;
      case TypeOrder::kNone: break;
    }
    return info;
  }
};

// Newest version first, then the name byte-wise.
bool VersionThenName(const modelInfo& a, const modelInfo& b) {
  if (a.versionNum != b.versionNum) return a.versionNum > b.versionNum;
  return a.name() < b.name();
}

// Strict "a goes before b".
bool GoesBefore(const modelInfo& a, const modelInfo& b) {
  if (a.providerRank != b.providerRank) return a.providerRank < b.providerRank;
  switch (a.typeOrder) {
    case TypeOrder::kGemini:
    case TypeOrder::kClaude:
      if (a.typeRank != b.typeRank) return a.typeRank < b.typeRank;
      break;
    case TypeOrder::kOpenAI:
      if (a.isMini && b.isMini) {
        if (a.miniRank != b.miniRank) return a.miniRank < b.miniRank;
        return VersionThenName(a, b);
      }
      if (a.typeRank != b.typeRank) return a.typeRank < b.typeRank;
      if (a.typeRank == kOpenAIGpt4Rank) {
        if (a.base4oName != b.base4oName) return a.base4oName;
        if (a.named4o != b.named4o) return a.named4o;
      }
      // Two models outside the ranked OpenAI types: the shorter name first,
      // and nothing else counts.
      if (a.typeRank == kOpenAIOtherRank) return a.lowerNameSize < b.lowerNameSize;
      break;
    case TypeOrder::kNone: break;
  }
  return VersionThenName(a, b);
}

}  // namespace

std::vector<uint32_t> SortModels(const std::vector<ClassifiedModel>& models) {
  std::vector<uint32_t> order(models.size());
  if (models.size() < 2) {
    std::iota(order.begin(), order.end(), 0u);
    return order;
  }
  std::vector<modelInfo> infos;
  infos.reserve(models.size());
  Describer describe;
  for (size_t i = 0; i < models.size(); ++i) infos.push_back(describe(models[i], static_cast<uint32_t>(i)));
  std::stable_sort(infos.begin(), infos.end(), GoesBefore);
  for (size_t i = 0; i < infos.size(); ++i) order[i] = infos[i].position;
  return order;
}

}  // namespace handlers
