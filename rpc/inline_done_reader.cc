#include "rpc/inline_done_reader.h"

#include <atomic>
#include <utility>

#include <grpcpp/impl/call_op_set.h>
#include <grpcpp/impl/codegen/server_callback_handlers.h>
#include <grpcpp/support/callback_common.h>  // CallbackWithSuccessTag
#include <grpcpp/support/server_callback.h>

namespace rpc {
namespace {

// The answer as the type that selects this file's handler below: gRPC's
// handler template for <ByteBuffer, InlineDoneAnswer> is this file's alone,
// and, as one of that template's specializations, it may use the server
// context's internals the way gRPC's own handlers do.
struct InlineDoneAnswer {
  grpc::ByteBuffer bytes;
};

}  // namespace
}  // namespace rpc

namespace grpc {

// Sent and read as the raw bytes it holds.
template <>
class SerializationTraits<rpc::InlineDoneAnswer, void> {
 public:
  static Status Serialize(const rpc::InlineDoneAnswer& answer, ByteBuffer* buffer, bool* ownBuffer) {
    return SerializationTraits<ByteBuffer>::Serialize(answer.bytes, buffer, ownBuffer);
  }
  static Status Deserialize(ByteBuffer* buffer, rpc::InlineDoneAnswer* answer) {
    return SerializationTraits<ByteBuffer>::Deserialize(buffer, &answer->bytes);
  }
};

namespace internal {

// What gRPC's CallbackClientStreamingHandler does, except that the reactor's
// OnDone runs wherever the call's last reaction ends (its Finish, the
// server's completion of the call, or a read) instead of on an executor
// thread.
template <>
class CallbackClientStreamingHandler<ByteBuffer, rpc::InlineDoneAnswer> final : public MethodHandler {
 public:
  explicit CallbackClientStreamingHandler(rpc::NewReadReactor newReactor) : newReactor_(std::move(newReactor)) {}

  void RunHandler(const HandlerParameter& param) override {
    grpc_call* call = param.call->call();
    g_core_codegen_interface->grpc_call_ref(call);
    auto* context = static_cast<CallbackServerContext*>(param.server_context);
    auto* reader = new (g_core_codegen_interface->grpc_call_arena_alloc(call, sizeof(Reader))) Reader(context, param);
    param.server_context->BeginCompletionOp(
        param.call, [reader](bool) { reader->MaybeDone(/*inline_ondone=*/true); }, reader);
    ServerReadReactor<ByteBuffer>* reactor = nullptr;
    if (param.status.ok()) reactor = newReactor_(context, &reader->answer()->bytes);
    if (reactor == nullptr) {
      reactor =
          new (g_core_codegen_interface->grpc_call_arena_alloc(call, sizeof(UnimplementedReadReactor<ByteBuffer>)))
              UnimplementedReadReactor<ByteBuffer>(Status(StatusCode::UNIMPLEMENTED, ""));
    }
    reader->Start(reactor);
  }

 private:
  // One call; lives in the call's arena and ends itself after OnDone.
  class Reader final : public ServerCallbackReader<ByteBuffer> {
   public:
    Reader(CallbackServerContext* context, const HandlerParameter& param)
        : context_(context), call_(*param.call), requestNext_(param.call_requester) {}

    rpc::InlineDoneAnswer* answer() { return &answer_; }

    void Start(ServerReadReactor<ByteBuffer>* reactor) {
      reactor_.store(reactor, std::memory_order_relaxed);
      readTag_.Set(
          call_.call(),
          [this, reactor](bool ok) {
            if (!ok) context_->MaybeMarkCancelledOnRead();
            reactor->OnReadDone(ok);
            MaybeDone(/*inline_ondone=*/true);
          },
          &readOps_, /*can_inline=*/false);
      readOps_.set_core_cq_tag(&readTag_);
      BindReactor(reactor);
      MaybeCallOnCancel(reactor);
      MaybeDone(/*inline_ondone=*/true);
    }

    void Finish(Status status) override {
      finishTag_.Set(
          call_.call(), [this](bool) { MaybeDone(/*inline_ondone=*/true); }, &finishOps_, /*can_inline=*/true);
      if (!context_->sent_initial_metadata_) {
        finishOps_.SendInitialMetadata(&context_->initial_metadata_, context_->initial_metadata_flags());
        if (context_->compression_level_set()) finishOps_.set_compression_level(context_->compression_level());
        context_->sent_initial_metadata_ = true;
      }
      // The answer is not sent with a status other than OK.
      if (status.ok()) {
        finishOps_.ServerSendStatus(&context_->trailing_metadata_, finishOps_.SendMessagePtr(&answer_));
      } else {
        finishOps_.ServerSendStatus(&context_->trailing_metadata_, status);
      }
      finishOps_.set_core_cq_tag(&finishTag_);
      call_.PerformOps(&finishOps_);
    }

    void SendInitialMetadata() override {
      Ref();
      metadataTag_.Set(
          call_.call(),
          [this](bool ok) {
            reactor_.load(std::memory_order_relaxed)->OnSendInitialMetadataDone(ok);
            MaybeDone(/*inline_ondone=*/true);
          },
          &metadataOps_, /*can_inline=*/false);
      metadataOps_.SendInitialMetadata(&context_->initial_metadata_, context_->initial_metadata_flags());
      if (context_->compression_level_set()) metadataOps_.set_compression_level(context_->compression_level());
      context_->sent_initial_metadata_ = true;
      metadataOps_.set_core_cq_tag(&metadataTag_);
      call_.PerformOps(&metadataOps_);
    }

    void Read(ByteBuffer* message) override {
      Ref();
      readOps_.RecvMessage(message);
      call_.PerformOps(&readOps_);
    }

   private:
    ServerReactor* reactor() override { return reactor_.load(std::memory_order_relaxed); }

    void CallOnDone() override {
      reactor_.load(std::memory_order_relaxed)->OnDone();
      grpc_call* call = call_.call();
      std::function<void()> requestNext = std::move(requestNext_);
      if (context_->context_allocator() != nullptr) context_->context_allocator()->Release(context_);
      this->~Reader();
      g_core_codegen_interface->grpc_call_unref(call);
      requestNext();
    }

    CallbackServerContext* const context_;
    Call call_;
    std::function<void()> requestNext_;  // asks gRPC for the method's next call
    std::atomic<ServerReadReactor<ByteBuffer>*> reactor_{nullptr};
    rpc::InlineDoneAnswer answer_;
    CallOpSet<CallOpSendInitialMetadata> metadataOps_;
    CallbackWithSuccessTag metadataTag_;
    CallOpSet<CallOpSendInitialMetadata, CallOpSendMessage, CallOpServerSendStatus> finishOps_;
    CallbackWithSuccessTag finishTag_;
    CallOpSet<CallOpRecvMessage<ByteBuffer>> readOps_;
    CallbackWithSuccessTag readTag_;
  };

  const rpc::NewReadReactor newReactor_;
};

}  // namespace internal
}  // namespace grpc

namespace rpc {

grpc::internal::MethodHandler* NewInlineDoneReadHandler(NewReadReactor newReactor) {
  return new grpc::internal::CallbackClientStreamingHandler<grpc::ByteBuffer, InlineDoneAnswer>(std::move(newReactor));
}

}  // namespace rpc
