// modelservice.ModelExplanationService: ExplainModels (why each model of a
// list is classified as it is) and GetKnowledge (the knowledge beside the
// rules). Taken raw and at their headers, like the classification calls, so
// that a request of more models than an explanation call takes is refused
// before it is expanded into messages, and a stop answers a call whose
// request is still arriving. The call pipeline runs ExplainModels (large
// requests on the shared pool); each call takes the handler in force when its
// request has arrived.
#ifndef RPC_EXPLANATION_SERVICE_H_
#define RPC_EXPLANATION_SERVICE_H_

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include "metrics/grpc_metrics.h"
#include "models/proto/explanation.grpc.pb.h"
#include "rpc/raw_call.h"
#include "rpc/running_calls.h"
#include "serving/call_pipeline.h"
#include "serving/current_handler.h"

namespace rpc {

class ExplanationService final : public grpc::Service {
 public:
  // `handlers`, `pipeline`, `calls` and `grpcMetrics` (null: no metrics)
  // must outlive the service; calls are counted as ClassificationService
  // counts its own.
  ExplanationService(const serving::CurrentHandler& handlers, serving::CallPipeline& pipeline, RunningCalls& calls,
                     metrics::GrpcMetrics* grpcMetrics = nullptr);

 private:
  // Answer calls whose request has been read.
  void explainModels(ReadCall* call);
  void getKnowledge(ReadCall* call);

  const serving::CurrentHandler& handlers_;
  serving::CallPipeline& pipeline_;
  const ReadMethod explainModels_;
  const ReadMethod getKnowledge_;
};

}  // namespace rpc

#endif  // RPC_EXPLANATION_SERVICE_H_
