#include "host/classification_service.h"

#include <chrono>
#include <string>
#include <vector>

#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/proto_buffer_writer.h>

namespace host {
namespace {

using handlers::CallCode;
using handlers::SerializedAnswer;

// The request as one run of bytes: the single slice it usually is when small,
// else a copy into `flat`. `slices` keeps the slices alive.
std::string_view Flatten(const grpc::ByteBuffer& request, std::vector<grpc::Slice>& slices, std::string& flat) {
  if (!request.Dump(&slices).ok() || slices.empty()) return {};
  if (slices.size() == 1) {
    return std::string_view(reinterpret_cast<const char*>(slices[0].begin()), slices[0].size());
  }
  flat.reserve(request.Length());
  for (const grpc::Slice& slice : slices) flat.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  slices.clear();
  return flat;
}

grpc::Status StatusOf(const SerializedAnswer& answer, grpc::CallbackServerContext* context) {
  switch (answer.code()) {
    case CallCode::kOk: return grpc::Status::OK;
    case CallCode::kInvalidRequest:
    case CallCode::kInternal: return grpc::Status(grpc::StatusCode::INTERNAL, answer.error());
    case CallCode::kTooLarge: return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, answer.error());
    case CallCode::kCancelled:
      if (context->deadline() <= std::chrono::system_clock::now()) {
        return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "deadline exceeded");
      }
      return grpc::Status(grpc::StatusCode::CANCELLED, answer.error());
  }
  return grpc::Status(grpc::StatusCode::INTERNAL, "unknown outcome");
}

// Encodes a prepared answer into the call's answer buffer.
grpc::Status Encode(SerializedAnswer& answer, grpc::CallbackServerContext* context, grpc::ByteBuffer* response) {
  if (answer.code() != CallCode::kOk) return StatusOf(answer, context);
  grpc::ProtoBufferWriter writer(response, grpc::kProtoBufferWriterMaxBufferLength, static_cast<int>(answer.size()));
  if (!answer.WriteTo(&writer)) {
    response->Clear();
    return StatusOf(answer, context);
  }
  return grpc::Status::OK;
}

class BufferHolder final : public grpc::MessageHolder<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  BufferHolder() {
    set_request(&request_);
    set_response(&response_);
  }
  void Release() override { delete this; }
  void FreeRequest() override { request_.Clear(); }

 private:
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

}  // namespace

grpc::MessageHolder<grpc::ByteBuffer, grpc::ByteBuffer>* ClassificationService::BufferAllocator::AllocateMessages() {
  return new BufferHolder();
}

ClassificationService::ClassificationService(const handlers::ModelClassificationHandler& handler,
                                             serving::CallAdmission& admission)
    : handler_(handler), admission_(admission) {
  // The generated raw methods take gRPC's default buffers, which cannot give
  // the request back early; ours can.
  for (int method = 0; method < 2; ++method) {
    static_cast<grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>*>(GetHandler(method))
        ->SetMessageAllocator(&allocator_);
  }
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
  admission_.Dispatch(request->Length(),
                      [=, this](bool pooled) { classifyModels(context, request, response, reactor, pooled); });
  return reactor;
}

void ClassificationService::classifyModels(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                           grpc::ByteBuffer* response, grpc::ServerUnaryReactor* reactor, bool pooled) {
  std::vector<grpc::Slice> slices;
  std::string flat;
  const std::string_view bytes = Flatten(*request, slices, flat);
  context->GetRpcAllocatorState()->FreeRequest();

  grpc::Status status;
  {
    serving::AdmittedCall call(admission_, pooled, [context] { return context->IsCancelled(); });
    std::unique_ptr<SerializedAnswer> answer = handler_.ClassifyModels(bytes, call.control());
    status = Encode(*answer, context, response);
  }
  reactor->Finish(status);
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
