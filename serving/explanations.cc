/*
 * Explains the models of one encoded request with the classifier of the given handler. It reads
 * the request's shape first, to learn the number of models cheaply, and parses the whole message
 * only when that number is within the limit. Each refusal is returned as an outcome with its code
 * and a text.
 */
#include "serving/explanations.h"

#include <string>

#include "handlers/model_explanation.h"
#include "handlers/model_source.h"

namespace serving {

base::Result<modelservice::ExplainModelsResponse, models::CallOutcome> ExplainModels(
    std::string_view request, const handlers::ModelClassificationHandler& handler) {
  using Explained = base::Result<modelservice::ExplainModelsResponse, models::CallOutcome>;
  using models::CallCode;
  const base::Result<handlers::RequestShape> shape = handlers::ReadRequestShape(request, kMaxExplainedModels);
  if (!shape.ok()) {
    return Explained::Failure({CallCode::kInvalidRequest, "request could not be parsed: " + shape.error()});
  }
  // Exactly 10000 models still pass; 10001 are refused.
  if (shape.value().models > kMaxExplainedModels) {
    return Explained::Failure({CallCode::kTooLarge, "more than " + std::to_string(kMaxExplainedModels) +
                                                        " models cannot be explained in one call"});
  }
  modelservice::LoadedModelList models;
  // The full parse can still fail after the shape was accepted, so it has a refusal of its own.
  if (!models.ParseFromArray(request.data(), static_cast<int>(request.size()))) {
    return Explained::Failure({CallCode::kInvalidRequest, "request could not be parsed: not a LoadedModelList"});
  }
  modelservice::ExplainModelsResponse response;
  handlers::ExplainModels(models, handler.classifier(), &response);
  return response;
}

}  // namespace serving
