#include "handlers/model_ordering.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "classifiers/text.h"

namespace handlers {
namespace {

using classifiers::Contains;

struct Rank {
  std::string_view label;
  int rank;
};

// Rank tables: a lower rank sorts first; lookups match the whole label
// exactly, and a label outside a table takes the table's fallback rank.
constexpr Rank kProviderPriority[] = {{"gemini", 0}, {"openai", 1}, {"anthropic", 2}, {"claude", 2}};
constexpr int kUnknownProviderRank = 100;

constexpr Rank kGeminiTypePriority[] = {{"Flash Lite", 0}, {"Flash", 1}, {"Pro", 2},
                                        {"Thinking", 3},   {"Gemma", 4}, {"Standard", 5}};
constexpr int kGeminiFallbackRank = 5;  // "Standard"

constexpr Rank kOpenAITypePriority[] = {{"Mini", 0},  {"O Series", 1}, {"GPT 4.5", 2},
                                        {"GPT 4", 3}, {"GPT 3.5", 4},  {"other", 5}};
constexpr int kOpenAIOtherRank = 5;

constexpr Rank kClaudeTypePriority[] = {{"Sonnet", 0}, {"Opus", 1}, {"Haiku", 2}, {"other", 3}};
constexpr int kClaudeFallbackRank = 3;  // "other"

template <size_t N>
int lookupRank(const Rank (&table)[N], std::string_view label, int fallback) {
  for (const Rank& entry : table) {
    if (entry.label == label) return entry.rank;
  }
  return fallback;
}

// Which type table orders a provider's models.
enum class TypeOrder : uint8_t { kGemini, kOpenAI, kClaude, kNone };

// Among OpenAI Mini models: the plain 4o mini first, then o1 mini, then their
// dated forms, then every other mini.
int miniRank(std::string_view lowerName) {
  if (lowerName == "4o-mini" || lowerName == "gpt-4o-mini") return 0;
  if (lowerName == "o1-mini" || lowerName == "gpt-o1-mini") return 1;
  if (Contains(lowerName, "4o-mini")) return 2;
  if (Contains(lowerName, "o1-mini")) return 3;
  return 4;
}

constexpr int kOpenAIGpt4Rank = 3;  // "GPT 4", the only label of that rank.

// The sort keys of one model, computed once before sorting and packed small,
// because the stable sort moves them around many times.
struct modelInfo {
  double versionNum = 0;
  const char* lowerName = nullptr;  // Into the buffer that SortModels keeps.
  uint32_t lowerNameSize = 0;
  uint32_t position = 0;            // Of the model in the caller's list.
  int16_t providerRank = kUnknownProviderRank;
  TypeOrder typeOrder = TypeOrder::kNone;
  int8_t typeRank = 0;    // From the table of typeOrder, for the model's type
                          // or "Mini" / "O Series" for some OpenAI names.
  int8_t miniRank = 4;
  bool isMini = false;     // That type, lower-cased, is "mini" (OpenAI only).
  bool base4oName = false; // "gpt-4o" or "4o" exactly.
  bool named4o = false;    // Contains "4o" but not "4o-mini".

  std::string_view name() const { return {lowerName, lowerNameSize}; }
};

modelInfo describe(const models::Model& model, size_t position, std::string_view lowerName) {
  modelInfo info;
  info.position = static_cast<uint32_t>(position);
  info.lowerName = lowerName.data();
  info.lowerNameSize = static_cast<uint32_t>(lowerName.size());
  const classifiers::LowerCased provider(model.Provider);
  info.providerRank = static_cast<int16_t>(lookupRank(kProviderPriority, provider.view(), kUnknownProviderRank));
  std::string_view modelType = model.Type;
  info.versionNum = VersionNumber(model.Version);
  if (provider.view() == "gemini") {
    info.typeOrder = TypeOrder::kGemini;
    info.typeRank = static_cast<int8_t>(lookupRank(kGeminiTypePriority, modelType, kGeminiFallbackRank));
  } else if (provider.view() == "claude" || provider.view() == "anthropic") {
    info.typeOrder = TypeOrder::kClaude;
    info.typeRank = static_cast<int8_t>(lookupRank(kClaudeTypePriority, modelType, kClaudeFallbackRank));
  } else if (provider.view() == "openai") {
    info.typeOrder = TypeOrder::kOpenAI;
    if (Contains(lowerName, "mini")) {
      modelType = "Mini";
    } else if (!lowerName.empty() && lowerName.front() == 'o') {
      modelType = "O Series";
    }
    info.typeRank = static_cast<int8_t>(lookupRank(kOpenAITypePriority, modelType, kOpenAIOtherRank));
    info.isMini = classifiers::LowerCased(modelType).view() == "mini";
    info.miniRank = static_cast<int8_t>(miniRank(lowerName));
    info.base4oName = lowerName == "gpt-4o" || lowerName == "4o";
    info.named4o = Contains(lowerName, "4o") && !Contains(lowerName, "4o-mini");
  }
  return info;
}

// Newest version first, then the name byte-wise.
bool versionThenName(const modelInfo& a, const modelInfo& b) {
  if (a.versionNum != b.versionNum) return a.versionNum > b.versionNum;
  return a.name() < b.name();
}

// Strict "a goes before b".
bool goesBefore(const modelInfo& a, const modelInfo& b) {
  if (a.providerRank != b.providerRank) return a.providerRank < b.providerRank;
  switch (a.typeOrder) {
    case TypeOrder::kGemini:
    case TypeOrder::kClaude:
      if (a.typeRank != b.typeRank) return a.typeRank < b.typeRank;
      break;
    case TypeOrder::kOpenAI:
      if (a.isMini && b.isMini) {
        if (a.miniRank != b.miniRank) return a.miniRank < b.miniRank;
        return versionThenName(a, b);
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
    case TypeOrder::kNone:
      break;
  }
  return versionThenName(a, b);
}

}  // namespace

double VersionNumber(std::string_view version) {
  std::string kept;
  kept.reserve(version.size());
  for (char c : version) {
    if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
  }
  if (kept.empty() || std::count(kept.begin(), kept.end(), '.') > 1 || kept == ".") return 0;
  double value = 0;
  auto [end, ec] = std::from_chars(kept.data(), kept.data() + kept.size(), value);
  if (ec != std::errc() || end != kept.data() + kept.size() || !std::isfinite(value)) return 0;
  return value;
}

void SortModels(models::ModelList& list) {
  if (list.size() < 2) return;
  // All lower-cased names share one buffer: one allocation instead of one per
  // long name.
  std::string lowerNames;
  std::vector<size_t> ends(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    classifiers::AppendLowerCase(list[i]->Name, lowerNames);
    ends[i] = lowerNames.size();
  }
  std::vector<modelInfo> infos;
  infos.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    infos.push_back(describe(*list[i], i, std::string_view(lowerNames).substr(begin, ends[i] - begin)));
  }
  std::stable_sort(infos.begin(), infos.end(), goesBefore);
  models::ModelList sorted;
  sorted.reserve(list.size());
  for (const modelInfo& info : infos) sorted.push_back(std::move(list[info.position]));
  list.swap(sorted);
}

}  // namespace handlers
