/*
 * Puts the library's public calls on top of the handlers and the model classifier. Constructing a
 * Classifier builds one State, which loads the knowledge, builds the classifier from it and gives
 * that to the handler. List calls then go through the handler, while single-model calls use the
 * classifier directly. A failed load leaves the knowledge null and its text in knowledgeError().
 */
#include "modelclassify/modelclassify.h"

#include <climits>
#include <string>
#include <utility>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "classifiers/classifier.h"
#include "handlers/classification_handler.h"
#include "handlers/model_enhancement.h"
#include "handlers/model_explanation.h"
#include "logging/logger.h"

namespace modelclassify {
namespace {

// Hands the handler's batches of log lines to the embedder's writer.
class WriterSink final : public logging::LogSink {
 public:
  explicit WriterSink(LogWriter writer) : writer_(std::move(writer)) {}
  void Write(std::string_view lines) override { writer_(lines); }

 private:
  const LogWriter writer_;
};

}  // namespace

// The knowledge named by `names`, or null with `error` set.
std::shared_ptr<const knowledge::Knowledge> LoadKnowledge(const std::vector<std::string>& names, std::string* error) {
  // No names is not an error: null comes back with `error` untouched, so only the error text tells
  // this from a failed load.
  if (names.empty()) return nullptr;
  base::Result<std::shared_ptr<const knowledge::Knowledge>> loaded = knowledge::Knowledge::LoadNamed(names);
  if (!loaded.ok()) {
    *error = loaded.error();
    return nullptr;
  }
  return loaded.value();
}

// The constructor relies on the members' declaration order: knowledgeError must be a live string
// before LoadKnowledge writes to it, and sink and classifier must exist before the handler takes
// them. Destruction runs in reverse, so the handler goes before its sink.
struct Classifier::State {
  State(LogWriter writer, const std::vector<std::string>& knowledge)
      : sink(writer ? std::make_unique<WriterSink>(std::move(writer)) : nullptr),
        classifier(classifiers::NewModelClassifier(LoadKnowledge(knowledge, &knowledgeError))),
        handler(classifier, false, sink.get()) {}

  std::string knowledgeError;  // set while the classifier is built
  const std::unique_ptr<WriterSink> sink;
  const std::shared_ptr<const classifiers::ModelClassifier> classifier;
  const handlers::ModelClassificationHandler handler;
};

Classifier::Classifier(Options options)
    : state_(std::make_unique<const State>(std::move(options.log), options.knowledge)) {}

// Defaulted here, where State is complete, as the unique_ptr's deleter needs.
Classifier::~Classifier() = default;

modelservice::ClassifiedModelResponse Classifier::ClassifyModels(const modelservice::LoadedModelList& list) const {
  modelservice::ClassifiedModelResponse response;
  state_->handler.ClassifyModels(list, &response);
  return response;
}

bool Classifier::ClassifyModels(std::string_view request, std::string* answer, std::string* error) const {
  handlers::CallControl control;
  control.unlimitedAnswer = true;  // no gRPC message carries it
  // Written before this returns, the answer may borrow the caller's bytes.
  std::unique_ptr<handlers::SerializedAnswer> encoded =
      state_->handler.ClassifyModels(handlers::RequestBytes(request, nullptr), control);
  if (encoded->code() != models::CallCode::kOk) {
    *error = encoded->error();
    return false;
  }
  // ArrayOutputStream takes its size as an int: 2147483647 bytes still pass, 2147483648 are
  // refused before the cast below.
  if (encoded->size() > INT_MAX) {  // beyond what protobuf's streams can address
    *error = "the answer would be " + std::to_string(encoded->size()) + " bytes, more than 2 GiB";
    return false;
  }
  // Sized up front because the stream writes in place and cannot grow the string. If WriteTo then
  // fails the string stays resized, so its bytes count only when true is returned.
  answer->resize(encoded->size());
  google::protobuf::io::ArrayOutputStream out(answer->data(), static_cast<int>(answer->size()));
  if (!encoded->WriteTo(&out)) {
    *error = encoded->error();
    return false;
  }
  return true;
}

modelservice::ClassifiedModelResponse Classifier::ClassifyModelsWithCriteria(
    const modelservice::LoadedModelList& list, const modelservice::ClassificationCriteria& criteria) const {
  modelservice::ClassifiedModelResponse response;
  state_->handler.ClassifyModelsWithCriteria(list.models(), criteria, &response);
  return response;
}

modelservice::Model Classifier::ClassifyModel(const modelservice::Model& model) const {
  return handlers::EnhanceModel(model, *state_->classifier);
}

modelservice::ModelExplanation Classifier::Explain(const modelservice::Model& model) const {
  return handlers::ExplainModel(model, *state_->classifier);
}

// Stays empty when no names were given or the load succeeded; the reference is good only as long
// as the State.
const std::string& Classifier::knowledgeError() const { return state_->knowledgeError; }

}  // namespace modelclassify
