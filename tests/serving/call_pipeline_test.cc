#include "serving/call_pipeline.h"

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include "classifiers/classifier.h"
#include "models/proto/models.pb.h"
#include "serving/explanations.h"

namespace serving {
namespace {

using models::CallCode;
using models::CallOutcome;

// Counts what the pipeline tells about the calls.
class CountingObserver : public CallObserver {
 public:
  void ModelsEntered(size_t models) override { entered += models; }
  void ModelsLeft(size_t models) override { left += models; }
  void CallAnswered(size_t models) override {
    ++answered;
    answeredModels += models;
  }
  void CallRefused(Refusal reason) override { refusals.push_back(reason); }

  size_t entered = 0, left = 0, answered = 0, answeredModels = 0;
  std::vector<Refusal> refusals;
};

// A face of the test's own: hands over a fixed request (or refuses it),
// keeps the encoded answer, and tells the test when the call has ended.
class FakePort : public CallPort {
 public:
  explicit FakePort(std::string request) : request_(std::move(request)) {}

  base::Result<EncodedRequest, CallOutcome> TakeRequest(size_t maxModels) override {
    maxModels_ = maxModels;
    if (refuseRequest) return base::Result<EncodedRequest, CallOutcome>::Failure(*refuseRequest);
    return EncodedRequest{std::move(request_), whole};
  }
  bool Cancelled() override { return cancelled; }
  CallOutcome WriteAnswer(std::unique_ptr<handlers::SerializedAnswer> answer) override {
    written = std::string(answer->size(), '\0');
    google::protobuf::io::ArrayOutputStream out(written->data(), static_cast<int>(written->size()));
    if (!answer->WriteTo(&out)) return {answer->code(), answer->error()};
    return {};
  }
  void End(CallOutcome outcome) override {
    endedOn_ = std::this_thread::get_id();
    ended_.set_value(std::move(outcome));
  }

  // Waits for the pipeline to end the call.
  CallOutcome Outcome() { return ended_.get_future().get(); }
  std::thread::id endedOn() const { return endedOn_; }
  size_t maxModels() const { return maxModels_; }

  std::optional<CallOutcome> refuseRequest;
  bool whole = true;
  bool cancelled = false;
  std::optional<std::string> written;

 private:
  std::string request_;
  size_t maxModels_ = 0;
  std::thread::id endedOn_;
  std::promise<CallOutcome> ended_;
};

std::string ModelList(int count, const std::string& prefix = "gpt-4o-") {
  modelservice::LoadedModelList list;
  for (int i = 0; i < count; ++i) list.add_models()->set_id(prefix + std::to_string(i));
  return list.SerializeAsString();
}

class CallPipelineTest : public ::testing::Test {
 protected:
  // With a small answer bound, so that few models are already too many.
  explicit CallPipelineTest(size_t maxAnswerBytes = models::kMaxMessageBytes)
      : handlers_(std::make_shared<const handlers::ModelClassificationHandler>(
            classifiers::NewModelClassifier(), false, nullptr, logging::LogLevel::kDebug, maxAnswerBytes)) {}

  // Runs one call as the gRPC face does (checked from the stream first) or
  // as the HTTP face does (checked once the port has handed the request
  // over), and waits for its end.
  CallOutcome Run(CallMethod method, FakePort& port, const std::string& bytes, bool checkFirst) {
    google::protobuf::io::ArrayInputStream stream(bytes.data(), static_cast<int>(bytes.size()));
    pipeline_.Run(method, bytes.size(), &port, checkFirst ? &stream : nullptr);
    return port.Outcome();
  }

  CountingObserver observer_;
  CallAdmission admission_{2, &observer_};
  CurrentHandler handlers_;
  CallPipeline pipeline_{handlers_, admission_};
};

TEST_F(CallPipelineTest, AnswersAreWrittenAndCountedOnEitherPath) {
  for (const bool checkFirst : {true, false}) {
    const std::string request = ModelList(3);
    FakePort port(request);
    const CallOutcome outcome = Run(CallMethod::kClassifyModels, port, request, checkFirst);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(outcome.models, std::optional<size_t>(3));
    ASSERT_TRUE(port.written.has_value());
    modelservice::ClassifiedModelResponse answer;
    ASSERT_TRUE(answer.ParseFromString(*port.written));
    ASSERT_EQ(answer.hierarchical_groups_size(), 1);
    EXPECT_EQ(answer.hierarchical_groups(0).group_value(), "openai");
    EXPECT_GT(answer.available_properties_size(), 0);
  }
  EXPECT_EQ(observer_.answered, 2u);
  EXPECT_EQ(observer_.answeredModels, 6u);
  EXPECT_EQ(observer_.entered, 6u);
  EXPECT_EQ(observer_.left, 6u);
  EXPECT_TRUE(observer_.refusals.empty());
}

// Every way a call ends without its answer: the outcome the face words, and
// what the observer hears (nothing for a fault of the service, nor for an
// explanation, which is no classification call).
TEST_F(CallPipelineTest, RefusalsEndTheCallWithTheirOutcome) {
  struct Case {
    std::string name;
    CallMethod method;
    std::string request;
    bool checkFirst;
    std::function<void(FakePort&)> setUp;
    CallCode code;
    std::string says;
    std::optional<Refusal> counted;
  };
  const std::string three = ModelList(3);
  const Case cases[] = {
      {"bytes that are no request, checked first", CallMethod::kClassifyModels, "\xff\xff", true, nullptr,
       CallCode::kInvalidRequest, "could not be parsed", Refusal::kMalformed},
      {"bytes that are no request, checked later", CallMethod::kClassifyModels, "\xff\xff", false, nullptr,
       CallCode::kInvalidRequest, "could not be parsed", Refusal::kMalformed},
      {"a body the face could not read", CallMethod::kGroupModels, "", false,
       [](FakePort& port) { port.refuseRequest = CallOutcome(CallCode::kInvalidRequest, "not JSON"); },
       CallCode::kInvalidRequest, "not JSON", Refusal::kMalformed},
      {"a client gone during the work", CallMethod::kClassifyModels, three, true,
       [](FakePort& port) { port.cancelled = true; }, CallCode::kCancelled, "cancelled", Refusal::kCancelled},
      {"a list cut short that the check let through", CallMethod::kClassifyModels, three, false,
       [](FakePort& port) { port.whole = false; }, CallCode::kInternal, "cut short", std::nullopt},
      {"an explanation of bytes that are no request", CallMethod::kExplainModels, "\xff\xff", false, nullptr,
       CallCode::kInvalidRequest, "could not be parsed", std::nullopt},
      {"criteria that are no criteria", CallMethod::kClassifyModelsWithCriteria, "\xff\xff", false, nullptr,
       CallCode::kInvalidRequest, "ClassificationCriteria", Refusal::kMalformed},
  };
  for (const Case& c : cases) {
    observer_.refusals.clear();
    FakePort port(c.request);
    if (c.setUp) c.setUp(port);
    const CallOutcome outcome = Run(c.method, port, c.request, c.checkFirst);
    EXPECT_EQ(outcome.code, c.code) << c.name << ": " << outcome.message;
    EXPECT_NE(outcome.message.find(c.says), std::string::npos) << c.name << ": " << outcome.message;
    EXPECT_FALSE(port.written.has_value()) << c.name;
    if (c.counted) {
      EXPECT_EQ(observer_.refusals, std::vector<Refusal>{*c.counted}) << c.name;
    } else {
      EXPECT_TRUE(observer_.refusals.empty()) << c.name;
    }
  }
  EXPECT_EQ(observer_.answered, 0u);
  EXPECT_EQ(observer_.entered, observer_.left);
}

// The port reads no further than the handler can answer, or than one call
// explains; criteria calls count no models in their summary.
TEST_F(CallPipelineTest, EachMethodAsksForItsOwnBound) {
  const std::string two = ModelList(2);
  FakePort classify(two);
  ASSERT_TRUE(Run(CallMethod::kClassifyModels, classify, two, false).ok());
  EXPECT_EQ(classify.maxModels(), pipeline_.maxModels());

  FakePort explain(two);
  const CallOutcome explained = Run(CallMethod::kExplainModels, explain, two, false);
  ASSERT_TRUE(explained.ok()) << explained.message;
  EXPECT_EQ(explain.maxModels(), kMaxExplainedModels);
  EXPECT_EQ(explained.models, std::optional<size_t>(2));
  modelservice::ExplainModelsResponse explanation;
  ASSERT_TRUE(explanation.ParseFromString(*explain.written));
  EXPECT_EQ(explanation.models_size(), 2);

  modelservice::ClassificationCriteria criteria;
  FakePort withCriteria(criteria.SerializeAsString());
  const CallOutcome answered =
      Run(CallMethod::kClassifyModelsWithCriteria, withCriteria, criteria.SerializeAsString(), false);
  ASSERT_TRUE(answered.ok()) << answered.message;
  EXPECT_EQ(answered.models, std::optional<size_t>(0));
}

// A request past what is handled at once goes to the pool and ends there.
TEST_F(CallPipelineTest, LargeRequestsRunOnThePool) {
  const std::string request = ModelList(2000, "claude-3-opus-long-identifier-");
  ASSERT_TRUE(CallAdmission::Pooled(request.size()));
  FakePort port(request);
  const CallOutcome outcome = Run(CallMethod::kClassifyModels, port, request, true);
  ASSERT_TRUE(outcome.ok()) << outcome.message;
  EXPECT_EQ(outcome.models, std::optional<size_t>(2000));
  EXPECT_NE(port.endedOn(), std::this_thread::get_id());
  EXPECT_EQ(observer_.answeredModels, 2000u);
}

class SmallAnswerPipelineTest : public CallPipelineTest {
 protected:
  SmallAnswerPipelineTest() : CallPipelineTest(64 * 1024) {}
};

// More models than any answer can hold are refused from the request's top
// level, and a face that finds so many while the request still arrives is
// refused alike.
TEST_F(SmallAnswerPipelineTest, ListsLongerThanAnyAnswerAreRefused) {
  const std::string request = ModelList(static_cast<int>(pipeline_.maxModels()) + 1);
  FakePort port(request);
  const CallOutcome outcome = Run(CallMethod::kClassifyModels, port, request, true);
  EXPECT_EQ(outcome.code, CallCode::kTooLarge) << outcome.message;
  EXPECT_FALSE(port.written.has_value());

  const CallOutcome early = pipeline_.RefuseTooManyModels();
  EXPECT_EQ(early.code, CallCode::kTooLarge);
  EXPECT_EQ(early.message, outcome.message);
  EXPECT_EQ(observer_.refusals, (std::vector<Refusal>{Refusal::kTooLarge, Refusal::kTooLarge}));
}

}  // namespace
}  // namespace serving
