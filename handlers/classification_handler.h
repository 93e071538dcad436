// The implementation of modelservice.ModelClassificationService.
//
// The two gRPC entry points are thin: each creates an empty CallContext and
// runs the call's logic, which an embedding program or a test can also run
// directly with a context of its own (for instance one carrying the models of
// a criteria call under kModelsKey). Neither call ever ends with an error
// status: a problem goes into the answer's error_message.
#ifndef HANDLERS_CLASSIFICATION_HANDLER_H_
#define HANDLERS_CLASSIFICATION_HANDLER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classifiers/classifier.h"
#include "handlers/call_context.h"
#include "models/model.h"
#include "models/proto/models.grpc.pb.h"

namespace handlers {

// The error of a criteria call whose context holds no usable models; its
// description is `message`.
struct classificationError {
  std::string message;
};

// What getModelsFromContext found: the context's own list, or the error.
struct ContextModels {
  const models::ModelList* models = nullptr;  // Set when error is absent; owned by the context.
  std::optional<classificationError> error;
};

// Built once at start-up; immutable afterwards, so any number of calls use it
// at the same time without locks.
class ModelClassificationHandler final : public modelservice::ModelClassificationService::Service {
 public:
  // `enableLogging` switches the request dump of ClassifyModels on.
  ModelClassificationHandler(std::shared_ptr<const classifiers::ModelClassifier> classifier, bool enableLogging);

  // gRPC entry points. Always return OK.
  grpc::Status ClassifyModels(grpc::ServerContext* context, const modelservice::LoadedModelList* request,
                              modelservice::ClassifiedModelResponse* response) override;
  grpc::Status ClassifyModelsWithCriteria(grpc::ServerContext* context,
                                          const modelservice::ClassificationCriteria* request,
                                          modelservice::ClassifiedModelResponse* response) override;

  // Classifies the request's models and answers with the catalogue and the
  // provider > type > version tree. `response` must be empty.
  void ClassifyModels(CallContext& context, const modelservice::LoadedModelList& request,
                      modelservice::ClassifiedModelResponse* response) const;

  // Filters, classifies and groups the models attached to `context`; without
  // them answers with the catalogue and an error message. `response` must be
  // empty.
  void ClassifyModelsWithCriteria(CallContext& context, const modelservice::ClassificationCriteria& criteria,
                                  modelservice::ClassifiedModelResponse* response) const;

  // The steps of the calls, public so that tests and embedders can run them.

  // The models attached to the context under kModelsKey: a LoadedModelList
  // held by value or by std::shared_ptr (a null pointer counts as missing).
  ContextModels getModelsFromContext(const CallContext& context) const;

  // Logs "REQUEST [method]:" and the request's JSON when logging is enabled.
  void logRequest(std::string_view method, const google::protobuf::Message& request) const;

  // Classifies every record and writes the results into it, in place
  // (EnhanceModels); returns the same list.
  models::ModelList& enhanceModels(models::ModelList& list) const;

  // Writes one classification into one record (ApplyModelMetadata).
  void applyModelMetadata(models::Model& model, classifiers::ModelMetadata classification) const;

  // Orders enhanced records in place (SortModels).
  void sortModels(models::ModelList& list) const;

  // Sorts the list in place and returns the roots of the provider > type >
  // version tree (BuildModelHierarchy).
  std::vector<models::HierarchicalModelGroupRef> buildModelHierarchy(models::ModelList& list) const;

  // One wire group per value of `property` (GroupModelsByProperty), each
  // holding new wire copies of its models.
  std::vector<modelservice::ClassifiedModelGroup> classifyModelsByProperty(const models::ModelList& list,
                                                                           std::string_view property) const;

 private:
  const std::shared_ptr<const classifiers::ModelClassifier> classifier_;
  const bool enableLogging_;
};

// A new wire group carrying the same tree as `internalGroup`, every level
// below it included; the wire models carry every field but OriginalProvider.
modelservice::HierarchicalModelGroup convertInternalHierarchicalGroupToProto(
    const models::HierarchicalModelGroup& internalGroup);

}  // namespace handlers

#endif  // HANDLERS_CLASSIFICATION_HANDLER_H_
