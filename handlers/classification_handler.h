// The two calls of modelservice.ModelClassificationService, without gRPC:
// the server hands them the serialized request and writes the serialized
// answer they prepare; an embedding program calls them with messages. Both
// ways run the same steps (enhancement, ordering, tree or flat groups).
// Neither call reports a problem of the models as an error status: a missing
// list of models goes into the answer's error_message. Only requests that
// cannot be decoded or answered end with an error (SerializedAnswer).
#ifndef HANDLERS_CLASSIFICATION_HANDLER_H_
#define HANDLERS_CLASSIFICATION_HANDLER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "classifiers/classifier.h"
#include "handlers/call_context.h"
#include "handlers/call_control.h"
#include "handlers/serialized_answer.h"
#include "handlers/split_enhancement.h"
#include "handlers/unknown_models.h"
#include "logging/call_log.h"
#include "models/message_limits.h"
#include "models/model.h"
#include "models/proto/models.pb.h"

namespace handlers {

// The fewest bytes that one model can add to a ClassifyModels answer: its
// classification alone. The shortest provider label ("meta", 6 bytes with
// tag and length), family and series ("O", 3 each), type ("Pro", 5), variant
// (at least 1 byte, 3), one capability ("chat", 6), and the model's own tag
// and length inside its group (2).
inline constexpr size_t kMinAnswerModelBytes = 28;

// The error of a criteria call whose context holds no usable models; its
// description is `message`.
struct classificationError {
  std::string message;
};

// What getModelsFromContext found: the context's own list, owned by the
// context, or the error.
using ContextModels = base::Result<const models::ModelList*, classificationError>;

// Built once at start-up; immutable afterwards, so any number of calls use it
// at the same time without locks.
class ModelClassificationHandler {
 public:
  // `enableLogging` switches the request dump of ClassifyModels on. Log
  // lines go to `log` (the process logger by default); null turns them off.
  // `logLevel` kInfo leaves the "[DEBUG]" lines out. The serialized calls
  // refuse answers larger than `maxAnswerBytes`.
  ModelClassificationHandler(std::shared_ptr<const classifiers::ModelClassifier> classifier, bool enableLogging,
                             logging::LogSink* log = logging::ProcessLog(),
                             logging::LogLevel logLevel = logging::LogLevel::kDebug,
                             size_t maxAnswerBytes = models::kMaxMessageBytes);

  // ClassifyModels on a serialized LoadedModelList: the catalogue and the
  // provider > type > version tree, or why there is none. The answer shares
  // the request's bytes and needs nothing else to outlive it.
  std::unique_ptr<SerializedAnswer> ClassifyModels(RequestBytes request, const CallControl& control) const;

  // The answer for a serialized LoadedModelList that is refused from its top
  // level alone: bytes that are no LoadedModelList, or more models than any
  // answer can hold. Null when the request must go to ClassifyModels. Cheap
  // however large the request: it stops counting at maxModels() and copies
  // nothing, so a server can refuse before taking the request any further.
  // Sets `*models` to the number of models when it has been counted.
  std::unique_ptr<SerializedAnswer> Precheck(google::protobuf::io::ZeroCopyInputStream* request,
                                             std::optional<size_t>* models = nullptr) const;

  // The refusal, and its log line, that Precheck gives a request of more
  // than maxModels() models: for a server that finds so many before it has
  // read the whole request.
  std::unique_ptr<SerializedAnswer> RefuseTooManyModels() const;

  // ClassifyModelsWithCriteria on a serialized ClassificationCriteria, over
  // the models attached to `context`.
  std::unique_ptr<SerializedAnswer> ClassifyModelsWithCriteria(std::string_view request,
                                                               const CallContext& context) const;

  // GroupModels on a serialized GroupModelsRequest: what
  // ClassifyModelsWithCriteria answers, and logs, when the request's models
  // are attached to the call and its criteria are the request's. Models are
  // decoded one at a time from the request's bytes, which the answer shares
  // as ClassifyModels' does. Refused as kTooLarge
  // when more than maxModels() models pass the filter, or when the answer
  // cannot fit the handler's maxAnswerBytes (neither with unlimitedAnswer).
  std::unique_ptr<SerializedAnswer> GroupModels(RequestBytes request, const CallControl& control) const;

  // ClassifyModels on a parsed request. `response` must be empty.
  void ClassifyModels(const modelservice::LoadedModelList& request,
                      modelservice::ClassifiedModelResponse* response) const;

  // ClassifyModelsWithCriteria over the models attached to `context`; without
  // them answers with the catalogue and an error message. The attached
  // records are only read. `response` must be empty.
  void ClassifyModelsWithCriteria(const CallContext& context, const modelservice::ClassificationCriteria& criteria,
                                  modelservice::ClassifiedModelResponse* response) const;

  // ClassifyModelsWithCriteria over the given models. `response` must be empty.
  void ClassifyModelsWithCriteria(const google::protobuf::RepeatedPtrField<modelservice::Model>& models,
                                  const modelservice::ClassificationCriteria& criteria,
                                  modelservice::ClassifiedModelResponse* response) const;

  // The models attached to the context under kModelsKey: a LoadedModelList
  // held by value or by std::shared_ptr (a null pointer counts as missing).
  ContextModels getModelsFromContext(const CallContext& context) const;

  // Most models a ClassifyModels request may hold: more can never fit an
  // answer within the handler's maxAnswerBytes.
  size_t maxModels() const { return maxModels_; }

  // The property catalogue every answer carries.
  const google::protobuf::RepeatedPtrField<modelservice::ClassificationProperty>& catalogue() const {
    return catalogue_;
  }

  // The classifier the calls use.
  const classifiers::ModelClassifier& classifier() const { return *classifier_; }

  // Where the calls' log lines go, and which of them.
  logging::LogSink* log() const { return log_; }
  logging::LogLevel logLevel() const { return logLevel_; }

 private:
  void logRequest(logging::CallLog& log, std::string_view method, const google::protobuf::Message& request) const;
  void classifyWithCriteria(ModelSource& source, const modelservice::ClassificationCriteria& criteria,
                            modelservice::ClassifiedModelResponse* response, logging::CallLog& log) const;
  bool answerFitsAlone(ModelSource& source, const std::vector<uint32_t>* indices, const CallControl& control,
                       std::string* error) const;
  std::unique_ptr<SerializedAnswer> refuseTooMany(logging::CallLog& log) const;

  const std::shared_ptr<const classifiers::ModelClassifier> classifier_;
  const bool enableLogging_;
  logging::LogSink* const log_;
  const logging::LogLevel logLevel_;
  // Largest answer of the serialized calls, and the number their refusals name.
  const size_t maxAnswerBytes_;
  // Constant after construction: the catalogue as wire messages and encoded
  // as the available_properties field of an answer.
  google::protobuf::RepeatedPtrField<modelservice::ClassificationProperty> catalogue_;
  std::shared_ptr<const std::string> catalogueBytes_;
  // What an answer holds besides the catalogue: maxAnswerBytes_ less it.
  size_t modelsAnswerBytes_ = 0;
  size_t maxModels_ = 0;
  size_t emptyModelAnswerBytes_ = 0;
};

}  // namespace handlers

#endif  // HANDLERS_CLASSIFICATION_HANDLER_H_
