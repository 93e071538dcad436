#include "rpc/classification_service.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/support/proto_buffer_reader.h>

namespace rpc {
namespace {

using handlers::SerializedAnswer;

constexpr std::string_view kService = modelservice::ModelClassificationService::service_full_name();

}  // namespace

ClassificationService::ClassificationService(const serving::CurrentHandler& handlers, serving::CallAdmission& admission,
                                             RunningCalls& calls, metrics::GrpcMetrics* grpcMetrics)
    : handlers_(handlers),
      admission_(admission),
      classifyModels_(MethodOf(kService, "ClassifyModels", handlers, calls, grpcMetrics,
                               [this](ReadCall* call) { classifyModels(call); })),
      classifyModelsWithCriteria_(MethodOf(kService, "ClassifyModelsWithCriteria", handlers, calls, grpcMetrics,
                                           [this](ReadCall* call) { classifyModelsWithCriteria(call); })) {
  AddMethod(NewReadMethod(classifyModels_));
  AddMethod(NewReadMethod(classifyModelsWithCriteria_));
}

ClassificationService::~ClassificationService() = default;

void ClassificationService::classifyModels(ReadCall* call) {
  serving::HandlerPtr handler = handlers_.Get();
  // Bytes that are no request, or more models than any answer can hold, are
  // refused here and now, before the request is copied or queued.
  {
    grpc::ByteBuffer shared(*call->request());  // shares the slices, copies no bytes
    grpc::ProtoBufferReader reader(&shared);
    std::optional<size_t> models;
    std::unique_ptr<SerializedAnswer> refusal = handler->Precheck(&reader, &models);
    call->setModels(models);
    if (refusal != nullptr) {
      admission_.CountRefusal(refusal->code());
      call->Answer(StatusOf(*refusal, call->context()));
      return;
    }
  }
  admission_.Dispatch(call->request()->Length(), [this, call, handler = std::move(handler)](bool pooled) {
    AnswerAdmitted(call, admission_, pooled,
                   [&handler](handlers::RequestBytes bytes, const handlers::CallControl& control) {
                     return handler->ClassifyModels(std::move(bytes), control);
                   });
  });
}

void ClassificationService::classifyModelsWithCriteria(ReadCall* call) {
  const handlers::RequestBytes bytes = Flatten(*call->request());
  // gRPC C++ carries no per-call values, so the context is empty: nothing
  // attaches models to a call that comes over the network.
  const handlers::CallContext callContext;
  std::unique_ptr<SerializedAnswer> answer = handlers_.Get()->ClassifyModelsWithCriteria(bytes.view(), callContext);
  call->setModels(0);
  admission_.CountRefusal(answer->code());
  call->Answer(Encode(*answer, call->context(), call->response()));
}

}  // namespace rpc
