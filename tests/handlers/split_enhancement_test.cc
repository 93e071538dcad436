// Large calls split over helper threads answer and log exactly as in one
// pass, whatever the threshold, for both calls that split, and when they
// fail or are cancelled part of the way.
#include "handlers/split_enhancement.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include "classifiers/classifier.h"
#include "handlers/classification_handler.h"
#include "models/proto/grouping.pb.h"
#include "tests/fixtures/model_mix.h"
#include "tests/handlers/log_capture.h"
#include "tests/handlers/unknown_capture.h"

namespace handlers {
namespace {

using models::CallCode;

using Strings = std::vector<std::string>;

// Runs every job it is offered on a thread of its own, or none when busy.
class Helpers {
 public:
  explicit Helpers(bool busy = false) : busy_(busy) {}
  ~Helpers() { Join(); }

  Offload offload() {
    return [this](std::function<void()> job) {
      if (busy_) return false;
      std::lock_guard<std::mutex> lock(mu_);
      threads_.emplace_back(std::move(job));
      return true;
    };
  }

  // Waits for every helper; returns how many there were.
  size_t Join() {
    std::lock_guard<std::mutex> lock(mu_);
    for (std::thread& thread : threads_) thread.join();
    const size_t count = threads_.size();
    threads_.clear();
    return count;
  }

 private:
  const bool busy_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

// What a call gave: its outcome, the answer's bytes and the log's messages.
struct Outcome {
  CallCode code;
  std::string error;
  std::string bytes;
  Strings log;
  std::vector<UnknownCapture::Call> unknown;
  size_t helpers = 0;
};

enum class Call { kClassify, kGroupTree, kGroupFlat };

class SplitEnhancementTest : public ::testing::Test {
 protected:
  Outcome Run(Call call, const std::string& request, size_t splitAbove, bool busy = false,
              std::function<bool()> cancelled = {}) {
    log_.clear();
    Helpers helpers(busy);
    CallControl control;
    control.splitAbove = splitAbove;
    control.offload = helpers.offload();
    control.cancelled = std::move(cancelled);
    UnknownCapture unknown;
    control.unknown = &unknown;
    Outcome outcome;
    {
      std::unique_ptr<SerializedAnswer> answer =
          call == Call::kClassify ? handler_.ClassifyModels(request, control) : handler_.GroupModels(request, control);
      outcome.code = answer->code();
      outcome.error = answer->error();
      if (answer->code() == CallCode::kOk) {
        outcome.bytes.resize(answer->size());
        google::protobuf::io::ArrayOutputStream stream(outcome.bytes.data(), static_cast<int>(outcome.bytes.size()));
        EXPECT_TRUE(answer->WriteTo(&stream));
      }
    }
    outcome.helpers = helpers.Join();
    outcome.log = log_.messages();
    outcome.unknown = unknown.calls();
    return outcome;
  }

  static void ExpectSame(const Outcome& split, const Outcome& whole, const std::string& label) {
    EXPECT_EQ(split.code, whole.code) << label;
    EXPECT_EQ(split.error, whole.error) << label;
    EXPECT_TRUE(split.bytes == whole.bytes) << label << ": answers differ";
    EXPECT_EQ(split.log, whole.log) << label;
    ASSERT_EQ(split.unknown.size(), whole.unknown.size()) << label;
    for (size_t i = 0; i < whole.unknown.size(); ++i) {
      EXPECT_EQ(split.unknown[i].models, whole.unknown[i].models) << label;
      EXPECT_EQ(split.unknown[i].otherProvider, whole.unknown[i].otherProvider) << label;
      EXPECT_EQ(split.unknown[i].withoutContext, whole.unknown[i].withoutContext) << label;
    }
  }

  static std::string GroupRequest(const modelservice::LoadedModelList& models, bool hierarchical) {
    modelservice::GroupModelsRequest request;
    *request.mutable_models() = models.models();
    request.mutable_criteria()->set_hierarchical(hierarchical);
    if (!hierarchical) {
      request.mutable_criteria()->add_properties("provider");
      request.mutable_criteria()->add_properties("type");
      request.mutable_criteria()->set_min_context_size(1);
    }
    return request.SerializeAsString();
  }

  LogCapture log_;
  const ModelClassificationHandler handler_{classifiers::NewModelClassifier(), false, &log_};
};

modelservice::LoadedModelList CatalogueWithAwkwardModels(int count) {
  modelservice::LoadedModelList models = fixtures::HostedCatalogueModels(count);
  const modelservice::LoadedModelList awkward = fixtures::AwkwardModels();
  for (const modelservice::Model& model : awkward.models()) *models.add_models() = model;
  return models;
}

TEST_F(SplitEnhancementTest, AnswersAndLogsAsOnePassAtAnyThreshold) {
  const modelservice::LoadedModelList models = CatalogueWithAwkwardModels(10000);
  const size_t count = static_cast<size_t>(models.models_size());
  const struct {
    Call call;
    const char* name;
    std::string request;
  } calls[] = {
      {Call::kClassify, "ClassifyModels", models.SerializeAsString()},
      {Call::kGroupTree, "GroupModels, tree", GroupRequest(models, true)},
      {Call::kGroupFlat, "GroupModels, flat groups with a filter", GroupRequest(models, false)},
  };
  const struct {
    size_t splitAbove;
    bool busy;
    bool splits;
  } thresholds[] = {
      {1, false, true},    {2048, false, true},   {5000, false, true},
      {6000, false, true}, {count, false, false},  // no call has more models than that
      {1, true, false},                            // every helper busy
  };
  for (const auto& call : calls) {
    const Outcome whole = Run(call.call, call.request, 0);
    ASSERT_EQ(whole.code, CallCode::kOk) << call.name << ": " << whole.error;
    ASSERT_GT(whole.log.size(), 500u) << call.name;  // progress lines at least
    ASSERT_EQ(whole.unknown.size(), 1u) << call.name;
    ASSERT_GT(whole.unknown[0].models.size(), 100u) << call.name;
    for (const auto& threshold : thresholds) {
      const std::string label =
          std::string(call.name) + ", above " + std::to_string(threshold.splitAbove) + (threshold.busy ? ", busy" : "");
      const Outcome split = Run(call.call, call.request, threshold.splitAbove, threshold.busy);
      EXPECT_EQ(split.helpers > 0, threshold.splits) << label;
      ExpectSame(split, whole, label);
    }
  }
}

TEST_F(SplitEnhancementTest, UndecodableModelLateInTheRequestIsReportedAsInOnePass) {
  // A model near the end whose identifier is not UTF-8: found by one part
  // while earlier parts are still at work.
  modelservice::LoadedModelList models = fixtures::HostedCatalogueModels(6000);
  std::string request = models.SerializeAsString();
  const std::string id = models.models(5500).id();
  const size_t at = request.find(id);
  ASSERT_NE(at, std::string::npos);
  request[at] = '\xff';
  const Outcome whole = Run(Call::kClassify, request, 0);
  ASSERT_EQ(whole.code, CallCode::kInvalidRequest);
  for (size_t splitAbove : {1, 3000}) {
    const Outcome split = Run(Call::kClassify, request, splitAbove);
    EXPECT_GT(split.helpers, 0u);
    ExpectSame(split, whole, "above " + std::to_string(splitAbove));
  }
}

TEST_F(SplitEnhancementTest, CallCancelledPartWayStopsWhereOnePassStops) {
  // Gone from the start: the first look at cancellation, after 1024 of the
  // 10000 models, ends the call; the parts beyond it stop at their own first
  // look and leave no trace in the log.
  const std::string request = fixtures::HostedCatalogueModels(10000).SerializeAsString();
  const auto gone = [] { return true; };
  const Outcome whole = Run(Call::kClassify, request, 0, false, gone);
  ASSERT_EQ(whole.code, CallCode::kCancelled);
  ASSERT_FALSE(whole.log.empty());
  EXPECT_EQ(whole.log.back(), "[DEBUG] Enhanced 1020/10000 models...");
  for (size_t splitAbove : {1, 2048, 9000}) {
    const Outcome split = Run(Call::kClassify, request, splitAbove, false, gone);
    EXPECT_GT(split.helpers, 0u);
    ExpectSame(split, whole, "above " + std::to_string(splitAbove));
  }
}

}  // namespace
}  // namespace handlers
