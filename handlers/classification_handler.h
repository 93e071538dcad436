// INTERFACE DRAFT (to be completed by the handler's implementation).
// The implementation of modelservice.ModelClassificationService.
#ifndef HANDLERS_CLASSIFICATION_HANDLER_H_
#define HANDLERS_CLASSIFICATION_HANDLER_H_

#include <memory>

#include "classifiers/classifier.h"
#include "models/proto/models.grpc.pb.h"

namespace handlers {

class ModelClassificationHandler final : public modelservice::ModelClassificationService::Service {
 public:
  ModelClassificationHandler(std::shared_ptr<const classifiers::ModelClassifier> classifier,
                             bool enableLogging);

  grpc::Status ClassifyModels(grpc::ServerContext* context, const modelservice::LoadedModelList* request,
                              modelservice::ClassifiedModelResponse* response) override;
  grpc::Status ClassifyModelsWithCriteria(grpc::ServerContext* context,
                                          const modelservice::ClassificationCriteria* request,
                                          modelservice::ClassifiedModelResponse* response) override;
};

}  // namespace handlers

#endif  // HANDLERS_CLASSIFICATION_HANDLER_H_
