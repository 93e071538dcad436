#include "host/classification_service.h"

#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/proto_buffer_writer.h>

#include "logging/call_summary.h"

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

// The name of a status code as gRPC writes it.
std::string_view CodeName(grpc::StatusCode code) {
  static constexpr std::string_view kNames[] = {
      "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
      "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
      "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
      "DATA_LOSS", "UNAUTHENTICATED"};
  const auto index = static_cast<size_t>(code);
  return index < std::size(kNames) ? kNames[index] : "UNKNOWN";
}

}  // namespace

std::string_view ClassificationService::MethodName(Method method) {
  return method == Method::kClassifyModels ? "ClassifyModels" : "ClassifyModelsWithCriteria";
}

// One call of either method: reads the call's one request message, hands it
// to the service, and is deleted when gRPC is done with the call. A client
// that half-closes without any message is taken to have sent an empty one,
// as gRPC's own unary handling of raw bytes takes it. A call that begins
// once the stop has begun is refused at once.
class ClassificationService::Call final : public grpc::ServerReadReactor<grpc::ByteBuffer> {
 public:
  Call(ClassificationService& service, Method method, grpc::CallbackServerContext* context, grpc::ByteBuffer* response)
      : service_(service),
        method_(method),
        context_(context),
        response_(response),
        counted_(service.calls_.Begin()),
        start_(std::chrono::steady_clock::now()) {
    if (!counted_) {
      Answer(grpc::Status(grpc::StatusCode::UNAVAILABLE, "server is stopping"));
      return;
    }
    StartRead(&request_);
  }

  grpc::CallbackServerContext* context() const { return context_; }
  grpc::ByteBuffer* request() { return &request_; }
  grpc::ByteBuffer* response() const { return response_; }
  // The number of models in the request, once counted.
  void set_models(std::optional<size_t> models) { models_ = models; }

  // Finishes the call with `status`, and at the info level logs its summary.
  void Answer(const grpc::Status& status) {
    if (service_.handler_.logLevel() == logging::LogLevel::kInfo) {
      logging::LogCallSummary(service_.handler_.log(), MethodName(method_), models_, CodeName(status.error_code()),
                              std::chrono::steady_clock::now() - start_);
    }
    Finish(status);
  }

  void OnReadDone(bool ok) override {
    if (!ok && context_->IsCancelled()) {
      Answer(grpc::Status::CANCELLED);
      return;
    }
    if (!ok) request_.Clear();
    switch (method_) {
      case Method::kClassifyModels: service_.classifyModels(this); break;
      case Method::kClassifyModelsWithCriteria: service_.classifyModelsWithCriteria(this); break;
    }
  }

  void OnDone() override {
    if (counted_) service_.calls_.End();
    delete this;
  }

 private:
  ClassificationService& service_;
  const Method method_;
  grpc::CallbackServerContext* const context_;
  grpc::ByteBuffer* const response_;
  const bool counted_;
  const std::chrono::steady_clock::time_point start_;
  std::optional<size_t> models_;
  grpc::ByteBuffer request_;
};

ClassificationService::ClassificationService(const handlers::ModelClassificationHandler& handler,
                                             serving::CallAdmission& admission, RunningCalls& calls)
    : handler_(handler),
      admission_(admission),
      calls_(calls),
      classifyModelsPath_(std::string("/") + modelservice::ModelClassificationService::service_full_name() +
                          "/ClassifyModels"),
      classifyModelsWithCriteriaPath_(std::string("/") + modelservice::ModelClassificationService::service_full_name() +
                                      "/ClassifyModelsWithCriteria") {
  addMethod(classifyModelsPath_, Method::kClassifyModels);
  addMethod(classifyModelsWithCriteriaPath_, Method::kClassifyModelsWithCriteria);
}

ClassificationService::~ClassificationService() = default;

void ClassificationService::addMethod(const std::string& path, Method method) {
  // CLIENT_STREAMING is what makes gRPC hand the call over at its headers
  // (a unary method's request is read whole by gRPC first).
  auto* handler = new grpc::internal::CallbackClientStreamingHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
      [this, method](grpc::CallbackServerContext* context, grpc::ByteBuffer* response) {
        return new Call(*this, method, context, response);
      });
  auto* entry =
      new grpc::internal::RpcServiceMethod(path.c_str(), grpc::internal::RpcMethod::CLIENT_STREAMING, handler);
  entry->SetServerApiType(grpc::internal::RpcServiceMethod::ApiType::RAW_CALL_BACK);
  AddMethod(entry);
}

void ClassificationService::classifyModels(Call* call) {
  // Bytes that are no request, or more models than any answer can hold, are
  // refused here and now, before the request is copied or queued.
  {
    grpc::ByteBuffer shared(*call->request());  // shares the slices, copies no bytes
    grpc::ProtoBufferReader reader(&shared);
    std::optional<size_t> models;
    std::unique_ptr<SerializedAnswer> refusal = handler_.Precheck(&reader, &models);
    call->set_models(models);
    if (refusal != nullptr) {
      call->Answer(StatusOf(*refusal, call->context()));
      return;
    }
  }
  admission_.Dispatch(call->request()->Length(), [=, this](bool pooled) { classifyModelsPooled(call, pooled); });
}

void ClassificationService::classifyModelsPooled(Call* call, bool pooled) {
  grpc::CallbackServerContext* context = call->context();
  std::vector<grpc::Slice> slices;
  std::string flat;
  const std::string_view bytes = Flatten(*call->request(), slices, flat);
  call->request()->Clear();  // `slices` or `flat` hold the bytes now

  grpc::Status status;
  {
    serving::AdmittedCall admitted(admission_, pooled, [context] { return context->IsCancelled(); });
    std::unique_ptr<SerializedAnswer> answer = handler_.ClassifyModels(bytes, admitted.control());
    status = Encode(*answer, context, call->response());
  }
  call->Answer(status);
}

void ClassificationService::classifyModelsWithCriteria(Call* call) {
  std::vector<grpc::Slice> slices;
  std::string flat;
  const std::string_view bytes = Flatten(*call->request(), slices, flat);
  // gRPC C++ carries no per-call values, so the context is empty: nothing
  // attaches models to a call that comes over the network.
  const handlers::CallContext callContext;
  std::unique_ptr<SerializedAnswer> answer = handler_.ClassifyModelsWithCriteria(bytes, callContext);
  call->set_models(0);
  call->Answer(Encode(*answer, call->context(), call->response()));
}

}  // namespace host
