/*
 * Checks the library's public classifier against the service handler it must agree with. The same
 * models go in as messages, as serialized bytes or one at a time, and the answers are compared
 * with each other or with the handler's. The remaining tests cover what is particular to the
 * library: log lines go to a callback, answers may outgrow the message limit, and knowledge is
 * chosen through the options. A knowledge file that cannot be read leaves a usable classifier and
 * an error to ask for.
 */
#include "modelclassify/modelclassify.h"

#include <memory>
#include <string>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "classifiers/classifier.h"
#include "handlers/classification_handler.h"
#include "logging/logger.h"
#include "models/conversions.h"
#include "models/message_limits.h"
#include "tests/fixtures/model_mix.h"

namespace modelclassify {
namespace {

using google::protobuf::util::MessageDifferencer;

// Keeps whatever reaches the process logger.
class Collect : public logging::LogSink {
 public:
  // Appends, so lines from several writes pile up and an empty text proves that nothing was ever
  // written.
  void Write(std::string_view lines) override { text.append(lines); }
  std::string text;
};

// MergeFrom appends repeated fields, so the awkward models follow the 300 realistic ones instead
// of replacing them.
modelservice::LoadedModelList Mix() {
  modelservice::LoadedModelList list = fixtures::RealisticModels(300);
  list.MergeFrom(fixtures::AwkwardModels());
  return list;
}

TEST(LibraryTest, MessagesAndBytesGetTheSameAnswer) {
  const Classifier classifier;
  const modelservice::LoadedModelList list = Mix();
  const modelservice::ClassifiedModelResponse answer = classifier.ClassifyModels(list);
  // Guards against two nearly empty answers being equal for no good reason.
  ASSERT_GT(answer.hierarchical_groups_size(), 3);

  std::string bytes, error;
  ASSERT_TRUE(classifier.ClassifyModels(list.SerializeAsString(), &bytes, &error)) << error;
  // Compares bytes, not parsed messages, so the serialized form has to be the canonical one as
  // well.
  EXPECT_EQ(bytes, fixtures::Canonical(answer));

  // The bytes announce a field of five bytes but only two follow, so parsing must fail. The
  // literal is split because "a" and "b" are hexadecimal digits and would otherwise be read as
  // part of the \x05 escape.
  EXPECT_FALSE(classifier.ClassifyModels(std::string("\x0a\x05"
                                                     "ab",
                                                     4),
                                         &bytes, &error));
  EXPECT_NE(error, "");
}

TEST(LibraryTest, CriteriaOverAGivenListAnswerAsOverAnAttachedOne) {
  // The same models as internal records attached to a call, and as wire
  // models handed to the library.
  auto records = std::make_shared<models::LoadedModelList>();
  modelservice::LoadedModelList list;
  const modelservice::LoadedModelList mix = Mix();
  records->Models = fixtures::RecordsFrom(mix);
  // The wire list is made from the records and not taken from the mix, so whatever the conversion
  // changes is the same on both sides of the comparison.
  for (const models::ModelRef& record : records->Models) models::ModelToProto(*record, list.add_models());
  handlers::CallContext context;
  context.SetValue(handlers::kModelsKey, records);
  const handlers::ModelClassificationHandler handler(classifiers::NewModelClassifier(), false, nullptr);

  const Classifier classifier;
  // The three cases are no criteria at all, chosen properties with a minimum size, and
  // hierarchical grouping with experimental and deprecated models included.
  for (const char* json : {"{}", R"({"properties":["type","capability"],"minContextSize":100000})",
                           R"({"hierarchical":true,"includeExperimental":true,"includeDeprecated":true})"}) {
    SCOPED_TRACE(json);
    modelservice::ClassificationCriteria criteria;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json, &criteria).ok());
    modelservice::ClassifiedModelResponse attached;
    handler.ClassifyModelsWithCriteria(context, criteria, &attached);
    // The handler reports failure inside the response, so this has to be checked before its groups
    // are compared.
    ASSERT_EQ(attached.error_message(), "");
    const modelservice::ClassifiedModelResponse given = classifier.ClassifyModelsWithCriteria(list, criteria);
    // Groups may arrive in either the flat or the hierarchical list depending on the criteria, so
    // the sum is checked to rule out a match between empty answers.
    ASSERT_GT(given.classified_groups_size() + given.hierarchical_groups_size(), 2);
    EXPECT_TRUE(MessageDifferencer::Equals(given, attached));
  }
}

TEST(LibraryTest, OneModelComesOutAsInTheAnswer) {
  const Classifier classifier;
  const modelservice::LoadedModelList list = fixtures::RealisticModels(40);
  for (const modelservice::Model& model : list.models()) {
    SCOPED_TRACE(model.id());
    modelservice::LoadedModelList one;
    *one.add_models() = model;
    const modelservice::ClassifiedModelResponse answer = classifier.ClassifyModels(one);
    // A list of one model must give one top group, which makes the fixed path of zero indexes
    // below lead to that model.
    ASSERT_EQ(answer.hierarchical_groups_size(), 1);
    EXPECT_TRUE(MessageDifferencer::Equals(classifier.ClassifyModel(model),
                                           answer.hierarchical_groups(0).children(0).children(0).models(0)));
  }
}

TEST(LibraryTest, LogLinesGoOnlyToTheWriterGiven) {
  Collect process;
  // The sink is a plain pointer to a local object, so it has to be taken out again before the test
  // ends.
  logging::SetSink(&process);
  const modelservice::LoadedModelList list = fixtures::RealisticModels(3);
  std::string lines;
  const Classifier quiet;
  // The callback holds a reference to the string, which is declared earlier and so outlives the
  // classifier.
  const Classifier logged(Options{.log = [&lines](std::string_view batch) { lines.append(batch); }, .knowledge = {}});
  quiet.ClassifyModels(list);
  logged.ClassifyModels(list);
  logging::SetSink(nullptr);
  // Covers both classifiers: the one without a writer must stay silent, and the one with a writer
  // must not also write to the process logger.
  EXPECT_EQ(process.text, "");
  EXPECT_NE(lines.find("Received request to classify 3 models"), std::string::npos) << lines;
}

// No gRPC message carries the library's answers, so its bound does not
// apply: a list whose answer passes it is answered in one pass, and logged
// once, with no refusal.
TEST(LibraryTest, AnswersBeyondOneMessageAreGivenInOnePass) {
  std::string lines;
  const Classifier classifier(
      Options{.log = [&lines](std::string_view batch) { lines.append(batch); }, .knowledge = {}});
  // About what one more empty model adds to the answer, and enough of them
  // to pass 50 MiB with room.
  std::string one, two, error;
  // The two bytes are one model entry of length zero. The explicit size is needed because the
  // second byte is a NUL, at which the string would otherwise end.
  ASSERT_TRUE(classifier.ClassifyModels(std::string("\x0a\x00", 2), &one, &error)) << error;
  ASSERT_TRUE(classifier.ClassifyModels(std::string("\x0a\x00\x0a\x00", 4), &two, &error)) << error;
  // The difference between the two answers is the cost of one more model, free of the fixed part.
  // If it were 100 bytes, 50 MiB would give 524288 models, and the added tenth makes 576716.
  const size_t count = models::kMaxMessageBytes / (two.size() - one.size()) * 11 / 10;
  std::string answer;
  std::string request;
  for (size_t i = 0; i < count; ++i) request.append("\x0a\x00", 2);
  // Drops the lines of the two measuring calls, so that what is searched below belongs to the
  // large request alone.
  lines.clear();
  ASSERT_TRUE(classifier.ClassifyModels(request, &answer, &error)) << error;
  EXPECT_GT(answer.size(), models::kMaxMessageBytes);
  modelservice::ClassifiedModelResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(answer));
  ASSERT_EQ(parsed.hierarchical_groups_size(), 1);
  // Every model sent must be in the one answer. A size above the limit would not by itself show
  // that none was left out.
  EXPECT_EQ(static_cast<size_t>(parsed.hierarchical_groups(0).children(0).children(0).models_size()), count);
  const std::string received = "Received request to classify " + std::to_string(count) + " models";
  EXPECT_NE(lines.find(received), std::string::npos);
  // The first and last place found are the same only if the line occurs once, which shows that the
  // request was not run again in parts.
  EXPECT_EQ(lines.find(received), lines.rfind(received));
  EXPECT_EQ(lines.find("Error:"), std::string::npos);
}

TEST(LibraryTest, KnowledgeIsAnOptionOfTheClassifier) {
  Options options;
  options.knowledge = {"builtin"};
  const Classifier known(std::move(options));
  // Construction reports a loading fault only through this text, so an empty one means that the
  // knowledge is in use.
  EXPECT_EQ(known.knowledgeError(), "");
  modelservice::Model o3;
  o3.set_id("o3");
  EXPECT_EQ(known.ClassifyModel(o3).provider(), "openai");
  EXPECT_EQ(known.ClassifyModel(o3).context_size(), 200000);
  const modelservice::ModelExplanation explained = known.Explain(o3);
  ASSERT_GT(explained.fields_size(), 0);
  EXPECT_EQ(explained.fields(0).field(), "provider");
  EXPECT_EQ(explained.fields(0).source(), "knowledge");

  // Without the option, and with knowledge that cannot be read, the rules
  // answer alone.
  EXPECT_EQ(Classifier().ClassifyModel(o3).provider(), "other");
  Options unreadable;
  unreadable.knowledge = {"/nonexistent/knowledge.json"};
  const Classifier fallback(std::move(unreadable));
  // The failed load does not stop the classifier from being built. The error stays available for
  // the caller to read, and the next check shows that models are still answered.
  EXPECT_EQ(fallback.knowledgeError(), "/nonexistent/knowledge.json: cannot be read: No such file or directory");
  EXPECT_EQ(fallback.ClassifyModel(o3).provider(), "other");
}

}  // namespace
}  // namespace modelclassify
