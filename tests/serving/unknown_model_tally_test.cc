#include "serving/unknown_model_tally.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace serving {
namespace {

using Entry = UnknownModelTally::Entry;

struct Sent {
  const char* lowerID;
  const char* provider;
  int32_t contextSize;
};

void RecordCall(UnknownModelTally& tally, const std::vector<Sent>& models) {
  handlers::UnknownModels call;
  for (const Sent& model : models) call.Note(model.lowerID, model.provider, model.contextSize);
  tally.Record(call);
}

// "id count[+overcount] provider contextSize" per entry, most counted first.
std::vector<std::string> Render(const UnknownModelTally& tally) {
  std::vector<std::string> lines;
  for (const Entry& entry : tally.Top()) {
    lines.push_back(entry.id + " " + std::to_string(entry.count) +
                    (entry.overcount > 0 ? "+" + std::to_string(entry.overcount) : "") + " " + entry.provider + " " +
                    std::to_string(entry.contextSize));
  }
  return lines;
}

TEST(UnknownModelTallyTest, CountsNormalizedIdentifiersAcrossCalls) {
  UnknownModelTally tally;
  RecordCall(tally, {{"mystery-7b", "other", 0},
                     {"openrouter/acme/mystery-7b:free", "other", 0},
                     {"gpt-4o", "openai", 128000},  // known: neither counted nor listed
                     {"gpt-4o", "openai", 0},
                     {"zeta-2", "other", 8192},
                     {"", "other", 0}});  // counted, nothing to list
  RecordCall(tally, {{"mystery-7b-2024-05-01", "other", 4096}, {"alpha", "other", 0}});
  // Ties by identifier; provider and context size of the last answer.
  EXPECT_EQ(Render(tally), (std::vector<std::string>{"mystery-7b 3 other 4096", "alpha 1 other 0", "gpt-4o 1 openai 0",
                                                     "zeta-2 1 other 8192"}));
  EXPECT_EQ(tally.otherProvider(), 6u);
  EXPECT_EQ(tally.withoutContext(), 5u);
}

// Once every place is taken, a new identifier takes the least counted
// place and its count; one that comes often enough is never pushed out.
TEST(UnknownModelTallyTest, KeepsTheFrequentOnesInBoundedPlaces) {
  UnknownModelTally tally;
  std::vector<std::string> ids;
  for (size_t i = 0; i < 3 * UnknownModelTally::kTracked; ++i) ids.push_back("rare-" + std::to_string(i));
  for (size_t i = 0; i < ids.size(); ++i) {
    handlers::UnknownModels call;
    call.Note(ids[i], "other", 0);
    if (i % 4 == 0) call.Note("frequent", "other", 0);
    tally.Record(call);
  }
  const std::vector<Entry> top = tally.Top();
  ASSERT_EQ(top.size(), UnknownModelTally::kTracked);
  EXPECT_EQ(top[0].id, "frequent");
  EXPECT_GE(top[0].count, ids.size() / 4);
  EXPECT_LE(top[0].count - top[0].overcount, ids.size() / 4);
  // The last identifier took the place of one counted before it.
  bool lastFound = false;
  for (const Entry& entry : top) {
    if (entry.id != ids.back()) continue;
    lastFound = true;
    EXPECT_GT(entry.overcount, 0u);
    EXPECT_EQ(entry.count, entry.overcount + 1);
  }
  EXPECT_TRUE(lastFound);
  EXPECT_EQ(tally.otherProvider(), ids.size() + ids.size() / 4);
}

// A call of more distinct identifiers than the list has places is merged as
// one summary: its frequent ones enter, what it left out counts for the
// identifiers it did not name, and every count stays at least the true one.
TEST(UnknownModelTallyTest, ALargeCallMergesAsOneSummary) {
  UnknownModelTally tally;
  const size_t kPlaces = UnknownModelTally::kTracked;
  std::map<std::string, uint64_t> truth;
  auto sent = [&](handlers::UnknownModels& call, const std::string& id, int times) {
    for (int i = 0; i < times; ++i) call.Note(id, "other", 0);
    truth[id] += times;
  };
  {
    handlers::UnknownModels first;
    for (size_t i = 0; i < kPlaces; ++i) sent(first, "old-" + std::to_string(i), 5);
    tally.Record(first);
  }
  handlers::UnknownModels large;
  sent(large, "hot", 50);
  sent(large, "old-0", 3);
  for (size_t i = 0; i < 3 * kPlaces; ++i) sent(large, "once-" + std::to_string(i), i < kPlaces ? 2 : 1);
  tally.Record(large);

  const std::vector<Entry> top = tally.Top();
  ASSERT_EQ(top.size(), kPlaces);
  EXPECT_EQ(top[0].id, "hot");
  EXPECT_EQ(top[0].count, 5u + 50u);  // entered at the list's least count
  EXPECT_EQ(top[0].overcount, 5u);
  for (const Entry& entry : top) {
    SCOPED_TRACE(entry.id);
    ASSERT_TRUE(truth.count(entry.id));
    EXPECT_GE(entry.count, truth[entry.id]);
    EXPECT_LE(entry.count - entry.overcount, truth[entry.id]);
    // Left out by the large call: counted as often as its most frequent left out (2).
    if (entry.id.rfind("old-", 0) == 0 && entry.id != "old-0") {
      EXPECT_EQ(entry.count, 5u + 2u);
    }
  }
}

TEST(UnknownModelTallyTest, CallsFromManyThreadsAddUp) {
  UnknownModelTally tally;
  constexpr int kThreads = 4;
  constexpr int kCalls = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&tally] {
      for (int i = 0; i < kCalls; ++i) RecordCall(tally, {{"shared", "other", 0}, {"shared", "other", 0}});
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<Entry> top = tally.Top();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].count, 2u * kThreads * kCalls);
  EXPECT_EQ(tally.withoutContext(), 2u * kThreads * kCalls);
}

}  // namespace
}  // namespace serving
