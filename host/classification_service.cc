#include "host/classification_service.h"

#include <string>
#include <vector>

#include <grpcpp/support/proto_buffer_reader.h>

namespace host {

using handlers::SerializedAnswer;

ClassificationService::ClassificationService(const handlers::ModelClassificationHandler& handler,
                                             serving::CallAdmission& admission)
    : handler_(handler), admission_(admission) {
  for (int method = 0; method < 2; ++method) SetAllocator(GetHandler(method), &allocator_);
}

ClassificationService::~ClassificationService() = default;

grpc::ServerUnaryReactor* ClassificationService::ClassifyModels(grpc::CallbackServerContext* context,
                                                                const grpc::ByteBuffer* request,
                                                                grpc::ByteBuffer* response) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  // Bytes that are no request, or more models than any answer can hold, are
  // refused here and now, before the request is copied or queued.
  {
    grpc::ByteBuffer shared(*request);  // shares the slices, copies no bytes
    grpc::ProtoBufferReader reader(&shared);
    if (std::unique_ptr<SerializedAnswer> refusal = handler_.Precheck(&reader)) {
      reactor->Finish(StatusOf(*refusal, context));
      return reactor;
    }
  }
  admission_.Dispatch(request->Length(), [=, this](bool pooled) {
    AnswerAdmitted(context, request, response, reactor, admission_, pooled,
                   [this](std::string_view bytes, const handlers::CallControl& control) {
                     return handler_.ClassifyModels(bytes, control);
                   });
  });
  return reactor;
}

grpc::ServerUnaryReactor* ClassificationService::ClassifyModelsWithCriteria(grpc::CallbackServerContext* context,
                                                                            const grpc::ByteBuffer* request,
                                                                            grpc::ByteBuffer* response) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  std::vector<grpc::Slice> slices;
  std::string flat;
  const std::string_view bytes = Flatten(*request, slices, flat);
  // gRPC C++ carries no per-call values, so the context is empty: nothing
  // attaches models to a call that comes over the network.
  const handlers::CallContext callContext;
  std::unique_ptr<SerializedAnswer> answer = handler_.ClassifyModelsWithCriteria(bytes, callContext);
  reactor->Finish(Encode(*answer, context, response));
  return reactor;
}

}  // namespace host
