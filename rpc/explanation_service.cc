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

ExplanationService::ExplanationService(const serving::CurrentHandler& handlers, serving::CallAdmission& admission,
                                       RunningCalls& calls, metrics::GrpcMetrics* grpcMetrics)
    : handlers_(handlers),
      admission_(admission),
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

// Not a classification call: it takes no share of the model budget and is
// not counted among them, so it goes to the pool without AnswerAdmitted.
void ExplanationService::explainModels(ReadCall* call) {
  admission_.Dispatch(call->request()->Length(), [this, call](bool) {
    grpc::Status status;
    {
      const handlers::RequestBytes bytes = Flatten(*call->request());
      call->request()->Clear();  // `bytes` holds them now
      base::Result<modelservice::ExplainModelsResponse, serving::ExplainRefusal> explained =
          serving::ExplainModels(bytes.view(), *handlers_.Get());
      if (explained.ok()) call->setModels(static_cast<size_t>(explained.value().models_size()));
      const std::unique_ptr<SerializedAnswer> answer =
          explained.ok() ? SerializedAnswer::Of(
                               std::make_unique<modelservice::ExplainModelsResponse>(std::move(explained).value()))
                         : SerializedAnswer::Failed(explained.error().code, explained.error().message);
      status = Encode(*answer, call->context(), call->response());
    }
    call->Answer(status);
  });
}

void ExplanationService::getKnowledge(ReadCall* call) {
  const handlers::RequestBytes bytes = Flatten(*call->request());
  modelservice::KnowledgeInfoRequest request;
  call->setModels(0);
  std::unique_ptr<SerializedAnswer> answer;
  if (!request.ParseFromArray(bytes.view().data(), static_cast<int>(bytes.view().size()))) {
    answer = SerializedAnswer::Failed(models::CallCode::kInvalidRequest,
                                      "request could not be parsed: not a KnowledgeInfoRequest");
  } else {
    answer = SerializedAnswer::Of(
        std::make_unique<modelservice::KnowledgeInfo>(handlers::DescribeKnowledge(handlers_.Get()->classifier())));
  }
  call->Answer(Encode(*answer, call->context(), call->response()));
}

}  // namespace rpc
