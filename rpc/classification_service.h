// modelservice.ModelClassificationService over gRPC's callback API. Both
// calls are taken raw: the request arrives as bytes and the answer leaves as
// bytes, so that a ClassifyModels request is never expanded into messages as
// a whole (ModelClassificationHandler decodes its models one at a time), a
// request that cannot be parsed ends with INTERNAL and a message saying why,
// and the request's bytes are freed as soon as they have been read.
//
// Each call is taken when its headers arrive (ReadMethod), so that a stop
// answers a call whose request is still arriving.
//
// The call pipeline runs each call: small ones at once on gRPC's own threads,
// larger ones on the shared pool, each holding its share of the model budget.
// Each call takes the handler in force when it begins and keeps it to its end.
//
// With metrics, the service counts its own calls in the gRPC metrics (start,
// message in, message out, status, time) instead of leaving them to the
// host's interceptor, which would cost a small call more than its work.
#ifndef RPC_CLASSIFICATION_SERVICE_H_
#define RPC_CLASSIFICATION_SERVICE_H_

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include "metrics/grpc_metrics.h"
#include "models/proto/models.grpc.pb.h"
#include "rpc/raw_call.h"
#include "rpc/running_calls.h"
#include "serving/call_pipeline.h"
#include "serving/current_handler.h"

namespace rpc {

class ClassificationService final : public grpc::Service {
 public:
  // `handlers`, `pipeline`, `calls` and `grpcMetrics` (null: no metrics)
  // must outlive the service. Every call is counted in `calls` while it
  // runs, and refused once it stops. Summary lines follow the log and level of
  // the handler in force now, which every handler put in force later shares.
  ClassificationService(const serving::CurrentHandler& handlers, serving::CallPipeline& pipeline, RunningCalls& calls,
                        metrics::GrpcMetrics* grpcMetrics = nullptr);
  ~ClassificationService() override;

 private:
  // Answer calls whose request has been read.
  void classifyModels(ReadCall* call);
  void classifyModelsWithCriteria(ReadCall* call);

  serving::CallPipeline& pipeline_;
  const ReadMethod classifyModels_;
  const ReadMethod classifyModelsWithCriteria_;
};

}  // namespace rpc

#endif  // RPC_CLASSIFICATION_SERVICE_H_
