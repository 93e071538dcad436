// modelservice.ModelGroupingService over gRPC's callback API: GroupModels
// taken raw and at its headers (ReadMethod), like the calls of
// ClassificationService, so that its models are decoded one at a time from
// the request's bytes and a stop answers a call whose request is still
// arriving. The call pipeline runs each call, as it runs ClassificationService's.
#ifndef RPC_GROUPING_SERVICE_H_
#define RPC_GROUPING_SERVICE_H_

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include "metrics/grpc_metrics.h"
#include "models/proto/grouping.grpc.pb.h"
#include "models/proto/grouping.pb.h"
#include "rpc/raw_call.h"
#include "rpc/running_calls.h"
#include "serving/call_pipeline.h"
#include "serving/current_handler.h"

namespace rpc {

class GroupingService final : public grpc::Service {
 public:
  // `handlers`, `pipeline`, `calls` and `grpcMetrics` (null: no metrics)
  // must outlive the service. Every call is counted in `calls` while it
  // runs, and refused once it stops; with metrics, the service counts its
  // calls itself, as ClassificationService does, and its summary lines
  // follow the handlers' log and level as there.
  GroupingService(const serving::CurrentHandler& handlers, serving::CallPipeline& pipeline, RunningCalls& calls,
                  metrics::GrpcMetrics* grpcMetrics = nullptr);

 private:
  // Answers a call whose request has been read.
  void groupModels(ReadCall* call);

  serving::CallPipeline& pipeline_;
  const ReadMethod groupModels_;
};

}  // namespace rpc

#endif  // RPC_GROUPING_SERVICE_H_
