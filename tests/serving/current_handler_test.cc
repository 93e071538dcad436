#include "serving/current_handler.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "classifiers/classifier.h"

namespace serving {
namespace {

HandlerPtr NewHandler(std::shared_ptr<const classifiers::ModelClassifier> classifier) {
  return std::make_shared<const handlers::ModelClassificationHandler>(std::move(classifier), false, nullptr);
}

// A handler taken before a replacement stays whole for as long as its taker
// holds it, however often the handler in force changes meanwhile.
TEST(CurrentHandlerTest, TakersKeepTheirHandlerThroughReplacements) {
  const auto classifier = classifiers::NewModelClassifier();
  CurrentHandler current(NewHandler(classifier));
  std::atomic<bool> stop{false};
  std::atomic<size_t> taken{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < 4; ++t) {
    takers.emplace_back([&] {
      while (!stop.load()) {
        const HandlerPtr handler = current.Get();
        ASSERT_NE(handler, nullptr);
        EXPECT_GT(handler->maxModels(), 0u);
        EXPECT_EQ(&handler->classifier(), classifier.get());
        taken.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) current.Set(NewHandler(classifier));
  while (taken.load() < 1000) std::this_thread::yield();
  stop.store(true);
  for (std::thread& taker : takers) taker.join();

  const HandlerPtr held = current.Get();
  current.Set(NewHandler(classifier));
  EXPECT_NE(current.Get(), held);
  EXPECT_EQ(held.use_count(), 1);  // only its taker keeps the replaced one
}

}  // namespace
}  // namespace serving
