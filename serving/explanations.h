// The explanation calls as every face runs them, over the handler in force,
// so that they answer and refuse alike on gRPC and HTTP. Explaining a model
// costs several times classifying it, and its explanation is several times
// its answer, so one call explains a bounded number of models.
#ifndef SERVING_EXPLANATIONS_H_
#define SERVING_EXPLANATIONS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "handlers/classification_handler.h"
#include "models/call.h"
#include "models/proto/explanation.pb.h"

namespace serving {

// Most models one ExplainModels call explains.
inline constexpr size_t kMaxExplainedModels = 10000;

// ExplainModels on an encoded LoadedModelList, with the classifier of
// `handler`: every model explained, in order, and the knowledge listed. Refused
// as kInvalidRequest for bytes that are no LoadedModelList, and as kTooLarge,
// before any model is decoded, for more than kMaxExplainedModels models.
base::Result<modelservice::ExplainModelsResponse, models::CallOutcome> ExplainModels(
    std::string_view request, const handlers::ModelClassificationHandler& handler);

}  // namespace serving

#endif  // SERVING_EXPLANATIONS_H_
