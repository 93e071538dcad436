#include "handlers/classification_handler.h"

#include <any>
#include <utility>

#include "handlers/request_dump.h"
#include "logging/logger.h"
#include "models/conversions.h"

namespace handlers {
namespace {

constexpr char kNoModels[] = "No models found in request context";
constexpr char kInvalidModels[] = "Invalid model format in request context";

int count(size_t n) { return static_cast<int>(n); }

// Every answer carries the catalogue, converted afresh for each call.
void addAvailableProperties(modelservice::ClassifiedModelResponse* response) {
  std::vector<models::ClassificationProperty> catalogue = models::AvailableClassificationProperties();
  response->mutable_available_properties()->Reserve(count(catalogue.size()));
  for (const models::ClassificationProperty& property : catalogue) {
    models::PropertyToProto(property, response->add_available_properties());
  }
}

}  // namespace

ModelClassificationHandler::ModelClassificationHandler(std::shared_ptr<const classifiers::ModelClassifier> classifier,
                                                       bool enableLogging)
    : classifier_(std::move(classifier)), enableLogging_(enableLogging) {}

grpc::Status ModelClassificationHandler::ClassifyModels(grpc::ServerContext*,
                                                        const modelservice::LoadedModelList* request,
                                                        modelservice::ClassifiedModelResponse* response) {
  CallContext context;
  ClassifyModels(context, *request, response);
  return grpc::Status::OK;
}

grpc::Status ModelClassificationHandler::ClassifyModelsWithCriteria(grpc::ServerContext*,
                                                                    const modelservice::ClassificationCriteria* request,
                                                                    modelservice::ClassifiedModelResponse* response) {
  CallContext context;
  ClassifyModelsWithCriteria(context, *request, response);
  return grpc::Status::OK;
}

void ModelClassificationHandler::ClassifyModels(CallContext&, const modelservice::LoadedModelList& request,
                                                modelservice::ClassifiedModelResponse* response) const {
  logging::Logf("Received request to classify %d models", request.models_size());
  logRequest("ClassifyModels", request);
  models::ModelList list = models::ModelsFromProto(request.models());
  logging::Logf("[DEBUG] Converted %d proto models to internal models", count(list.size()));
  addAvailableProperties(response);
}

void ModelClassificationHandler::ClassifyModelsWithCriteria(CallContext& context,
                                                            const modelservice::ClassificationCriteria&,
                                                            modelservice::ClassifiedModelResponse* response) const {
  addAvailableProperties(response);
  ContextModels found = getModelsFromContext(context);
  if (found.error) {
    response->set_error_message(found.error->message);
    logging::Logf("Error: %s", found.error->message.c_str());
    return;
  }
}

ContextModels ModelClassificationHandler::getModelsFromContext(const CallContext& context) const {
  const std::any* value = context.Value(kModelsKey);
  if (value == nullptr) return {nullptr, classificationError{kNoModels}};
  if (const auto* list = std::any_cast<models::LoadedModelList>(value)) return {&list->Models, std::nullopt};
  if (const auto* shared = std::any_cast<std::shared_ptr<models::LoadedModelList>>(value)) {
    if (*shared == nullptr) return {nullptr, classificationError{kNoModels}};
    return {&(*shared)->Models, std::nullopt};
  }
  return {nullptr, classificationError{kInvalidModels}};
}

void ModelClassificationHandler::logRequest(std::string_view method, const google::protobuf::Message& request) const {
  if (!enableLogging_) return;
  RequestJson json = RequestToJson(request);
  if (!json.error.empty()) {
    logging::Logf("Error serializing request for logging: %s", json.error.c_str());
    return;
  }
  std::string line;
  line.reserve(method.size() + json.text.size() + 12);
  line.append("REQUEST [").append(method).append("]:\n").append(json.text);
  logging::Log(line);
}

modelservice::HierarchicalModelGroup convertInternalHierarchicalGroupToProto(
    const models::HierarchicalModelGroup& internalGroup) {
  modelservice::HierarchicalModelGroup wire;
  models::GroupToProto(internalGroup, &wire);
  return wire;
}

}  // namespace handlers
