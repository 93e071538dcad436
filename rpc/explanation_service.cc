/*
 * Registers the two explanation calls with gRPC as raw methods and answers them once their request
 * bytes are there. ExplainModels is handed to the call pipeline with its length in bytes, whereas
 * GetKnowledge bypasses the pipeline: it is parsed, described and answered directly on the calling
 * thread.
 */
#include "rpc/explanation_service.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "handlers/model_explanation.h"
#include "serving/explanations.h"

namespace rpc {
namespace {

using handlers::SerializedAnswer;

constexpr std::string_view kService = modelservice::ModelExplanationService::service_full_name();

}  // namespace

ExplanationService::ExplanationService(const serving::CurrentHandler& handlers, serving::CallPipeline& pipeline,
                                       RunningCalls& calls, metrics::GrpcMetrics* grpcMetrics)
    : handlers_(handlers),
      pipeline_(pipeline),
      explainModels_(MethodOf(kService, "ExplainModels", handlers, calls, grpcMetrics,
                              [this](ReadCall* call) { explainModels(call); })),
      getKnowledge_(MethodOf(kService, "GetKnowledge", handlers, calls, grpcMetrics,
                             [this](ReadCall* call) { getKnowledge(call); })) {
  AddMethod(NewReadMethod(explainModels_));
  AddMethod(NewReadMethod(getKnowledge_));
  // Reflection finds the service in the generated descriptor pool, which
  // holds explanation.proto only once its generated code is linked in.
  (void)modelservice::ExplainModelsResponse::descriptor();
}

void ExplanationService::explainModels(ReadCall* call) {
  pipeline_.Run(serving::CallMethod::kExplainModels, call->request()->Length(), call);
}

void ExplanationService::getKnowledge(ReadCall* call) {
  // A ByteBuffer may hold its bytes in several slices, but ParseFromArray needs one contiguous
  // array. The views below point into bytes, which must therefore outlive the parse.
  const handlers::RequestBytes bytes = Flatten(*call->request());
  modelservice::KnowledgeInfoRequest request;
  std::unique_ptr<SerializedAnswer> answer;
  // The parse only checks the request, as none of its fields is read afterwards. On failure no
  // handler is fetched.
  if (!request.ParseFromArray(bytes.view().data(), static_cast<int>(bytes.view().size()))) {
    answer = SerializedAnswer::Failed(models::CallCode::kInvalidRequest,
                                      "request could not be parsed: not a KnowledgeInfoRequest");
  } else {
    // What Get() returns lives until the end of this statement, so the classifier is described
    // before that hold on the handler is dropped.
    answer = SerializedAnswer::Of(
        std::make_unique<modelservice::KnowledgeInfo>(handlers::DescribeKnowledge(handlers_.Get()->classifier())));
  }
  call->AnswerWith(std::move(answer), 0);
}

}  // namespace rpc
