// What the gRPC services share for calls taken raw: each call is a ReadCall,
// counted among the server's running calls, whose request arrives as a
// ByteBuffer and which the call pipeline runs as its CallPort: it hands the
// pipeline the request's bytes, encodes the answer into the call's answer
// buffer and words the outcome as a gRPC status.
#ifndef RPC_RAW_CALL_H_
#define RPC_RAW_CALL_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include "handlers/serialized_answer.h"
#include "logging/logger.h"
#include "metrics/grpc_metrics.h"
#include "rpc/running_calls.h"
#include "serving/call_pipeline.h"
#include "serving/current_handler.h"

namespace rpc {

// The request as one run of bytes that keeps what it reads alive: the single
// slice it usually is when small, else a copy. Empty when the buffer cannot
// be read.
handlers::RequestBytes Flatten(const grpc::ByteBuffer& request);

// The status that ends a call with `outcome`: OK, INTERNAL for requests that
// cannot be parsed and faults, RESOURCE_EXHAUSTED for answers too large,
// CANCELLED or DEADLINE_EXCEEDED for calls given up.
grpc::Status StatusOf(const models::CallOutcome& outcome, grpc::CallbackServerContext* context);

class ReadCall;

// One raw method of a service, taken when a call's headers arrive rather
// than once its request has arrived whole: gRPC registers it as a client
// stream of one message, which ReadCall reads itself. A server's stop waits
// only for the calls it has handed to a service, and a call whose tens of
// megabytes are still arriving is then one of them, so it is answered rather
// than dropped. On the wire nothing changes: a unary call and a client stream
// of one message are the same frames. Lives as long as its service.
struct ReadMethod {
  std::string path;                              // "/package.Service/Method"; gRPC keeps a pointer to it
  std::string_view name;                         // the method in summary lines
  logging::LogSink* log;                         // where the summary line goes (null: nowhere)
  logging::LogLevel logLevel;                    // kInfo writes the summary line
  RunningCalls* calls;                           // counts every call while it runs
  std::function<void(ReadCall*)> answer;         // answers a call whose request has been read
  metrics::GrpcMethodMetrics* series = nullptr;  // counts its calls; null: no metrics
};

// The series of the method at `path`, counted by its service rather than by
// the host's interceptor; null when `grpcMetrics` is.
metrics::GrpcMethodMetrics* SeriesOf(metrics::GrpcMetrics* grpcMetrics, std::string_view path);

// Method `method` (a literal) of `service` ("modelservice.Name"), counted in
// `calls` and, with `grpcMetrics`, in its own series; its summary lines
// follow the log and level of the handler in force, which every handler
// put in force later shares.
ReadMethod MethodOf(std::string_view service, std::string_view method, const serving::CurrentHandler& handlers,
                    RunningCalls& calls, metrics::GrpcMetrics* grpcMetrics, std::function<void(ReadCall*)> answer);

// The method entry that takes each call of `method` as a ReadCall, for the
// service's AddMethod (gRPC owns it).
grpc::internal::RpcServiceMethod* NewReadMethod(const ReadMethod& method);

// One call of a ReadMethod: counted in the method's RunningCalls (refused
// with UNAVAILABLE once the stop has begun) and in its series, reads the
// call's one request message and hands it to the method's answer (which
// gives the call to the pipeline), and is deleted when gRPC is done with the
// call. A client that half-closes without any message is taken
// to have sent an empty one, as gRPC's own unary handling of raw bytes takes
// it.
class ReadCall final : public grpc::ServerReadReactor<grpc::ByteBuffer>, public serving::CallPort {
 public:
  ReadCall(const ReadMethod& method, grpc::CallbackServerContext* context, grpc::ByteBuffer* response);

  grpc::ByteBuffer* request() { return &request_; }

  // Finishes the call with `status`, and at the info level logs its summary.
  void Answer(const grpc::Status& status);
  // Finishes the call with `answer`, encoded, or the error it ends with;
  // `modelCount` for the summary line.
  void AnswerWith(std::unique_ptr<handlers::SerializedAnswer> answer, std::optional<size_t> modelCount);

  // The call as the pipeline runs it: the request, moved out of its buffer,
  // is the call's; the answer goes into the call's answer buffer.
  base::Result<serving::EncodedRequest, models::CallOutcome> TakeRequest(size_t maxModels) override;
  bool Cancelled() override { return context_->IsCancelled(); }
  models::CallOutcome WriteAnswer(std::unique_ptr<handlers::SerializedAnswer> answer) override;
  void End(models::CallOutcome outcome) override;

  void OnReadDone(bool ok) override;
  void OnDone() override;

 private:
  const ReadMethod& method_;
  grpc::CallbackServerContext* const context_;
  grpc::ByteBuffer* const response_;
  const bool counted_;
  const std::chrono::steady_clock::time_point start_;
  std::optional<size_t> models_;
  grpc::ByteBuffer request_;
};

}  // namespace rpc

#endif  // RPC_RAW_CALL_H_
