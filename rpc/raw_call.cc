/*
 * Carries a raw call from its headers to its status. NewReadMethod registers a factory that makes
 * one ReadCall per call; its constructor starts the single read, OnReadDone hands the call to the
 * method's answer function, and the outcome comes back through End or AnswerWith. Both lead to
 * Answer, which logs, counts and finishes the call, so it must run once per call. OnDone then
 * deletes the object.
 */
#include "rpc/raw_call.h"

#include <chrono>

#include <grpcpp/support/proto_buffer_writer.h>

#include "logging/call_summary.h"
#include "rpc/inline_done_reader.h"

namespace rpc {
namespace {

using handlers::SerializedAnswer;
using models::CallCode;

}  // namespace

handlers::RequestBytes Flatten(const grpc::ByteBuffer& request) {
  std::vector<grpc::Slice> slices;
  if (!request.Dump(&slices).ok() || slices.empty()) return std::string();
  if (slices.size() == 1) {
    // The slice moves to the heap before its bytes are viewed: a small slice keeps its bytes
    // inside the object itself, so a view taken earlier would dangle after the move.
    auto slice = std::make_shared<const grpc::Slice>(std::move(slices[0]));
    const std::string_view bytes(reinterpret_cast<const char*>(slice->begin()), slice->size());
    return handlers::RequestBytes(bytes, std::move(slice));
  }
  std::string flat;
  // One allocation for the joined copy: slices of 16, 16 and 1 KB reserve 33 KB.
  flat.reserve(request.Length());
  for (const grpc::Slice& slice : slices) flat.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return flat;
}

grpc::Status StatusOf(const models::CallOutcome& outcome, grpc::CallbackServerContext* context) {
  switch (outcome.code) {
    case CallCode::kOk: return grpc::Status::OK;
    case CallCode::kInvalidRequest:
    case CallCode::kInternal: return grpc::Status(grpc::StatusCode::INTERNAL, outcome.message);
    case CallCode::kTooLarge: return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, outcome.message);
    case CallCode::kCancelled:
      // The deadline tells two kinds of giving up apart: a call due at 10:00:05 ends as
      // DEADLINE_EXCEEDED when given up at 10:00:06, but as CANCELLED at 10:00:03.
      if (context->deadline() <= std::chrono::system_clock::now()) {
        return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "deadline exceeded");
      }
      return grpc::Status(grpc::StatusCode::CANCELLED, outcome.message);
  }
  return grpc::Status(grpc::StatusCode::INTERNAL, "unknown outcome");
}

metrics::GrpcMethodMetrics* SeriesOf(metrics::GrpcMetrics* grpcMetrics, std::string_view path) {
  if (grpcMetrics == nullptr) return nullptr;
  // Unary on the wire and in the schema, whatever gRPC registers it as.
  return &grpcMetrics->ForMethodCountedByService(path, metrics::GrpcType::kUnary);
}

ReadMethod MethodOf(std::string_view service, std::string_view method, const serving::CurrentHandler& handlers,
                    RunningCalls& calls, metrics::GrpcMetrics* grpcMetrics, std::function<void(ReadCall*)> answer) {
  std::string path = "/" + std::string(service) + "/" + std::string(method);
  // Looked up before `path` is moved into the result.
  metrics::GrpcMethodMetrics* series = SeriesOf(grpcMetrics, path);
  const serving::HandlerPtr handler = handlers.Get();
  return {std::move(path), method, handler->log(), handler->logLevel(), &calls, std::move(answer), series};
}

// The factory captures `method` by reference and each ReadCall keeps that reference, so the
// ReadMethod must stay at its address while calls can arrive.
grpc::internal::RpcServiceMethod* NewReadMethod(const ReadMethod& method) {
  // CLIENT_STREAMING is what makes gRPC hand the call over at its headers
  // (a unary method's request is read whole by gRPC first). A ReadCall's
  // OnDone only counts the call as ended, so it runs inline.
  grpc::internal::MethodHandler* handler =
      NewInlineDoneReadHandler([&method](grpc::CallbackServerContext* context, grpc::ByteBuffer* response) {
        return new ReadCall(method, context, response);
      });
  auto* entry =
      new grpc::internal::RpcServiceMethod(method.path.c_str(), grpc::internal::RpcMethod::CLIENT_STREAMING, handler);
  entry->SetServerApiType(grpc::internal::RpcServiceMethod::ApiType::RAW_CALL_BACK);
  return entry;
}

ReadCall::ReadCall(const ReadMethod& method, grpc::CallbackServerContext* context, grpc::ByteBuffer* response)
    : method_(method),
      context_(context),
      response_(response),
      counted_(method.calls->Begin()),
      start_(std::chrono::steady_clock::now()) {
  if (method_.series != nullptr) method_.series->Started();
  // A refused call still counts as started and handled in the series, but it reads nothing and
  // never reaches the method's answer function.
  if (!counted_) {
    Answer(grpc::Status(grpc::StatusCode::UNAVAILABLE, "server is stopping"));
    return;
  }
  StartRead(&request_);
}

void ReadCall::Answer(const grpc::Status& status) {
  if (method_.logLevel == logging::LogLevel::kInfo) {
    logging::LogCallSummary(method_.log, method_.name, models_,
                            logging::StatusCodeName(static_cast<int>(status.error_code())),
                            std::chrono::steady_clock::now() - start_);
  }
  if (method_.series != nullptr) {
    if (status.ok()) method_.series->Sent();
    method_.series->Handled(static_cast<int>(status.error_code()),
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  }
  // Comes last, because OnDone may delete this call on another thread once it is finished.
  grpc::ServerReadReactor<grpc::ByteBuffer>::Finish(status);
}

base::Result<serving::EncodedRequest, models::CallOutcome> ReadCall::TakeRequest(size_t) {
  serving::EncodedRequest taken{Flatten(request_)};
  request_.Clear();  // `taken` holds the bytes now
  return taken;
}

models::CallOutcome ReadCall::WriteAnswer(std::unique_ptr<SerializedAnswer> answer) {
  if (answer->size() == 0) {
    // An empty message (KnowledgeInfo without knowledge) is one empty slice:
    // gRPC's writer cannot be opened for nothing.
    grpc::Slice nothing;
    grpc::ByteBuffer empty(&nothing, 1);
    response_->Swap(&empty);
    return {};
  }
  grpc::ProtoBufferWriter writer(response_, grpc::kProtoBufferWriterMaxBufferLength, static_cast<int>(answer->size()));
  if (answer->WriteTo(&writer)) return {};
  // A failed write can leave part of the answer in the buffer; it is dropped, and the call ends
  // with the answer's error.
  response_->Clear();
  return {answer->code(), answer->error()};
}

void ReadCall::End(models::CallOutcome outcome) {
  // Set before Answer, which puts the count in the summary line.
  models_ = outcome.models;
  Answer(StatusOf(outcome, context_));
}

void ReadCall::AnswerWith(std::unique_ptr<SerializedAnswer> answer, std::optional<size_t> modelCount) {
  models_ = modelCount;
  const models::CallOutcome outcome = answer->code() == CallCode::kOk
                                          ? WriteAnswer(std::move(answer))
                                          : models::CallOutcome{answer->code(), answer->error()};
  Answer(StatusOf(outcome, context_));
}

void ReadCall::OnReadDone(bool ok) {
  // A failed read is either a cancelled call, finished here without running the method, or a
  // client that closed without a message, which goes on with an empty request and is not counted
  // as received.
  if (!ok && context_->IsCancelled()) {
    Answer(grpc::Status::CANCELLED);
    return;
  }
  if (!ok) request_.Clear();
  if (ok && method_.series != nullptr) method_.series->Received();
  // This may finish the call and so delete it; nothing may touch its members afterwards.
  method_.answer(this);
}

void ReadCall::OnDone() {
  // Pairs with the constructor's Begin; a refused call has no count to give back.
  if (counted_) method_.calls->End();
  delete this;
}

}  // namespace rpc
