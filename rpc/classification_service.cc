#include "rpc/classification_service.h"

#include <memory>
#include <string_view>

#include <grpcpp/support/proto_buffer_reader.h>

namespace rpc {
namespace {

constexpr std::string_view kService = modelservice::ModelClassificationService::service_full_name();

}  // namespace

ClassificationService::ClassificationService(const serving::CurrentHandler& handlers, serving::CallPipeline& pipeline,
                                             RunningCalls& calls, metrics::GrpcMetrics* grpcMetrics)
    : pipeline_(pipeline),
      classifyModels_(MethodOf(kService, "ClassifyModels", handlers, calls, grpcMetrics,
                               [this](ReadCall* call) { classifyModels(call); })),
      classifyModelsWithCriteria_(MethodOf(kService, "ClassifyModelsWithCriteria", handlers, calls, grpcMetrics,
                                           [this](ReadCall* call) { classifyModelsWithCriteria(call); })) {
  AddMethod(NewReadMethod(classifyModels_));
  AddMethod(NewReadMethod(classifyModelsWithCriteria_));
}

ClassificationService::~ClassificationService() = default;

void ClassificationService::classifyModels(ReadCall* call) {
  const size_t length = call->request()->Length();
  if (!serving::CallAdmission::Pooled(length)) {
    // Run here and now, and read in place: the top-level check reads the
    // request's bytes once the pipeline has taken them.
    pipeline_.Run(serving::CallMethod::kClassifyModels, length, call);
    return;
  }
  // Read through a second buffer that shares the slices, copying no bytes:
  // the top-level check refuses before the request is copied or queued.
  grpc::ByteBuffer shared(*call->request());
  grpc::ProtoBufferReader reader(&shared);
  pipeline_.Run(serving::CallMethod::kClassifyModels, length, call, &reader);
}

void ClassificationService::classifyModelsWithCriteria(ReadCall* call) {
  pipeline_.Run(serving::CallMethod::kClassifyModelsWithCriteria, call->request()->Length(), call);
}

}  // namespace rpc
