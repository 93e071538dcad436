// What the gRPC services of the host share for calls taken raw: the request
// arrives as a ByteBuffer, a handler prepares a SerializedAnswer, and the
// answer is encoded into the call's answer buffer. Also the buffers that let
// a call drop its request as soon as it has been read.
#ifndef HOST_RAW_CALL_H_
#define HOST_RAW_CALL_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/server_callback_handlers.h>
#include <grpcpp/support/message_allocator.h>

#include "handlers/classification_handler.h"
#include "handlers/serialized_answer.h"
#include "serving/call_admission.h"

namespace host {

// The request as one run of bytes: the single slice it usually is when small,
// else a copy into `flat`. `slices` keeps the slices alive. Empty when the
// buffer cannot be read.
std::string_view Flatten(const grpc::ByteBuffer& request, std::vector<grpc::Slice>& slices, std::string& flat);

// The status that ends a call with `answer`: OK, INTERNAL for requests that
// cannot be parsed and faults, RESOURCE_EXHAUSTED for answers too large,
// CANCELLED or DEADLINE_EXCEEDED for calls given up.
grpc::Status StatusOf(const handlers::SerializedAnswer& answer, grpc::CallbackServerContext* context);

// Encodes a prepared answer into the call's answer buffer; the status of
// the call.
grpc::Status Encode(handlers::SerializedAnswer& answer, grpc::CallbackServerContext* context,
                    grpc::ByteBuffer* response);

// A handler entry point on serialized bytes.
using RawHandler =
    std::function<std::unique_ptr<handlers::SerializedAnswer>(std::string_view, const handlers::CallControl&)>;

// Runs `handle` on the call's request under `admission` (`pooled` as
// CallAdmission::Dispatch said), dropping the request buffer once read, and
// finishes the call with the encoded answer.
void AnswerAdmitted(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request, grpc::ByteBuffer* response,
                    grpc::ServerUnaryReactor* reactor, serving::CallAdmission& admission, bool pooled,
                    const RawHandler& handle);

// Request and answer buffers whose request can be dropped before the call
// ends (RpcAllocatorState::FreeRequest). Set on a raw method's handler.
class DroppableRequestAllocator final : public grpc::MessageAllocator<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  grpc::MessageHolder<grpc::ByteBuffer, grpc::ByteBuffer>* AllocateMessages() override;
};

// Sets `allocator` on the handler of a raw unary method: the generated
// raw methods take gRPC's default buffers, which cannot give the request
// back early. Called from the service's constructor, as only a service can
// reach its method handlers.
inline void SetAllocator(grpc::internal::MethodHandler* handler, DroppableRequestAllocator* allocator) {
  static_cast<grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>*>(handler)->SetMessageAllocator(
      allocator);
}

}  // namespace host

#endif  // HOST_RAW_CALL_H_
