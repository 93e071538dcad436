#include "handlers/classification_handler.h"

#include <any>
#include <utility>

#include "handlers/criteria_filter.h"
#include "handlers/model_enhancement.h"
#include "handlers/model_hierarchy.h"
#include "handlers/model_ordering.h"
#include "handlers/property_groups.h"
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
  enhanceModels(list);
  logging::Logf("[DEBUG] Building model hierarchy from %d enhanced models...", count(list.size()));
  std::vector<models::HierarchicalModelGroupRef> roots = buildModelHierarchy(list);
  // The records were made for this call and are dropped with it, so their
  // contents move into the answer instead of being copied.
  response->mutable_hierarchical_groups()->Reserve(count(roots.size()));
  for (const models::HierarchicalModelGroupRef& root : roots) {
    models::MoveGroupToProto(*root, response->add_hierarchical_groups());
  }
}

void ModelClassificationHandler::ClassifyModelsWithCriteria(CallContext& context,
                                                            const modelservice::ClassificationCriteria& criteria,
                                                            modelservice::ClassifiedModelResponse* response) const {
  addAvailableProperties(response);
  ContextModels found = getModelsFromContext(context);
  if (found.error) {
    response->set_error_message(found.error->message);
    logging::Logf("Error: %s", found.error->message.c_str());
    return;
  }

  const ModelFilter filter{criteria.min_context_size(), criteria.include_experimental(),
                           criteria.include_deprecated()};
  models::ModelList kept = FilterModels(*found.models, filter);
  const int keptCount = count(kept.size());
  enhanceModels(kept);

  if (criteria.hierarchical()) {
    logging::Log("Using hierarchical classification by provider > type > version");
    std::vector<models::HierarchicalModelGroupRef> roots = buildModelHierarchy(kept);
    // The records belong to the caller's context: copy, never move.
    for (const models::HierarchicalModelGroupRef& root : roots) {
      *response->add_hierarchical_groups() = convertInternalHierarchicalGroupToProto(*root);
    }
    logging::Logf("Returning hierarchical classification with %d root groups and %d models",
                  response->hierarchical_groups_size(), keptCount);
    return;
  }

  auto appendGroupsOf = [&](std::string_view property) {
    for (modelservice::ClassifiedModelGroup& group : classifyModelsByProperty(kept, property)) {
      response->add_classified_groups()->Swap(&group);
    }
  };
  if (criteria.properties_size() > 0) {
    for (const std::string& property : criteria.properties()) appendGroupsOf(property);
  } else {
    for (std::string_view property : DefaultClassificationProperties) appendGroupsOf(property);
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

models::ModelList& ModelClassificationHandler::enhanceModels(models::ModelList& list) const {
  EnhanceModels(list, *classifier_);
  return list;
}

void ModelClassificationHandler::applyModelMetadata(models::Model& model,
                                                    classifiers::ModelMetadata classification) const {
  ApplyModelMetadata(model, std::move(classification), *classifier_);
}

void ModelClassificationHandler::sortModels(models::ModelList& list) const { SortModels(list); }

std::vector<models::HierarchicalModelGroupRef> ModelClassificationHandler::buildModelHierarchy(
    models::ModelList& list) const {
  return BuildModelHierarchy(list);
}

std::vector<modelservice::ClassifiedModelGroup> ModelClassificationHandler::classifyModelsByProperty(
    const models::ModelList& list, std::string_view property) const {
  std::vector<PropertyGroup> groups = GroupModelsByProperty(list, property);
  std::vector<modelservice::ClassifiedModelGroup> wire(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    wire[i].set_property_name(std::string(property));
    wire[i].set_property_value(std::move(groups[i].Value));
    wire[i].mutable_models()->Reserve(count(groups[i].Models.size()));
    for (const models::ModelRef& model : groups[i].Models) models::ModelToProto(*model, wire[i].add_models());
  }
  return wire;
}

modelservice::HierarchicalModelGroup convertInternalHierarchicalGroupToProto(
    const models::HierarchicalModelGroup& internalGroup) {
  modelservice::HierarchicalModelGroup wire;
  models::GroupToProto(internalGroup, &wire);
  return wire;
}

}  // namespace handlers
