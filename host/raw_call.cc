/*
 * Carries a raw call from request buffer to finished reactor: the request is flattened to one run
 * of bytes, its buffer dropped, the handler run under admission, and the answer encoded or turned
 * into an error status. The message holder here owns both buffers of a call and makes the early
 * drop possible.
 */
#include "host/raw_call.h"

#include <chrono>

#include <grpcpp/support/proto_buffer_writer.h>

namespace host {
namespace {

using handlers::CallCode;
using handlers::SerializedAnswer;

// gRPC gets pointers to the two members, so the holder must live as long as the call. Release
// deletes it, which requires that it was created with new.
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

std::string_view Flatten(const grpc::ByteBuffer& request, std::vector<grpc::Slice>& slices, std::string& flat) {
  // An unreadable buffer and one without slices both give an empty view, which AnswerAdmitted
  // hands to the handler like any other request.
  if (!request.Dump(&slices).ok() || slices.empty()) return {};
  if (slices.size() == 1) {
    // Very short slices keep their bytes inside the Slice object, so the vector must stay
    // untouched while the view is in use.
    return std::string_view(reinterpret_cast<const char*>(slices[0].begin()), slices[0].size());
  }
  flat.reserve(request.Length());
  for (const grpc::Slice& slice : slices) flat.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  // The copy is complete; holding these references would keep the request's memory alive after
  // FreeRequest.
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
      // The clock tells an expired deadline from a client that left; a call without a deadline has
      // one in the far future and ends as CANCELLED.
      if (context->deadline() <= std::chrono::system_clock::now()) {
        return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "deadline exceeded");
      }
      return grpc::Status(grpc::StatusCode::CANCELLED, answer.error());
  }
  return grpc::Status(grpc::StatusCode::INTERNAL, "unknown outcome");
}

grpc::Status Encode(SerializedAnswer& answer, grpc::CallbackServerContext* context, grpc::ByteBuffer* response) {
  if (answer.code() != CallCode::kOk) return StatusOf(answer, context);
  grpc::ProtoBufferWriter writer(response, grpc::kProtoBufferWriterMaxBufferLength, static_cast<int>(answer.size()));
  if (!answer.WriteTo(&writer)) {
    response->Clear();
    return StatusOf(answer, context);
  }
  return grpc::Status::OK;
}

void AnswerAdmitted(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request, grpc::ByteBuffer* response,
                    grpc::ServerUnaryReactor* reactor, serving::CallAdmission& admission, bool pooled,
                    const RawHandler& handle) {
  std::vector<grpc::Slice> slices;
  std::string flat;
  const std::string_view bytes = Flatten(*request, slices, flat);
  // The view stays valid, as it rests on slices or flat, but request must not be read after this.
  context->GetRpcAllocatorState()->FreeRequest();

  grpc::Status status;
  {
    // The block ends the admission and destroys the answer before Finish, after which gRPC may
    // free the context that the cancellation check uses.
    serving::AdmittedCall call(admission, pooled, [context] { return context->IsCancelled(); });
    std::unique_ptr<SerializedAnswer> answer = handle(bytes, call.control());
    status = Encode(*answer, context, response);
  }
  reactor->Finish(status);
}

grpc::MessageHolder<grpc::ByteBuffer, grpc::ByteBuffer>* DroppableRequestAllocator::AllocateMessages() {
  return new BufferHolder();
}

}  // namespace host
