// modelservice.ModelExplanationService: ExplainModels (why each model of a
// list is classified as it is) and GetKnowledge (the knowledge beside the
// rules). Taken raw and at their headers, like the classification calls, so
// that a request of more models than an explanation call takes is refused
// before it is expanded into messages, and a stop answers a call whose
// request is still arriving. Explanations of large requests run on the
// shared CallAdmission's pool. Each call takes the handler in force when its
// request has arrived.
#ifndef RPC_EXPLANATION_SERVICE_H_
#define RPC_EXPLANATION_SERVICE_H_

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include "rpc/raw_call.h"
#include "rpc/running_calls.h"
#include "metrics/grpc_metrics.h"
#include "models/proto/explanation.grpc.pb.h"
#include "serving/call_admission.h"
#include "serving/current_handler.h"

namespace rpc {

class ExplanationService final : public grpc::Service {
 public:
  // `handlers`, `admission`, `calls` and `grpcMetrics` (null: no metrics)
  // must outlive the service; calls are counted as ClassificationService
  // counts its own.
  ExplanationService(const serving::CurrentHandler& handlers, serving::CallAdmission& admission, RunningCalls& calls,
                     metrics::GrpcMetrics* grpcMetrics = nullptr);

 private:
  // Answer calls whose request has been read.
  void explainModels(ReadCall* call);
  void getKnowledge(ReadCall* call);

  const serving::CurrentHandler& handlers_;
  serving::CallAdmission& admission_;
  const ReadMethod explainModels_;
  const ReadMethod getKnowledge_;
};

}  // namespace rpc

#endif  // RPC_EXPLANATION_SERVICE_H_
