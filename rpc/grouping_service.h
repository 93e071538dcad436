// modelservice.ModelGroupingService over gRPC's callback API: GroupModels
// taken raw and at its headers (ReadMethod), like the calls of
// ClassificationService, so that its models are decoded one at a time from
// the request's bytes and a stop answers a call whose request is still
// arriving. Small calls run at once on gRPC's threads, larger ones on the
// shared CallAdmission's pool with their share of the model budget. Each call
// takes the handler in force when it begins and keeps it to its end.
#ifndef RPC_GROUPING_SERVICE_H_
#define RPC_GROUPING_SERVICE_H_

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include "handlers/classification_handler.h"
#include "rpc/raw_call.h"
#include "rpc/running_calls.h"
#include "metrics/grpc_metrics.h"
#include "models/proto/grouping.grpc.pb.h"
#include "models/proto/grouping.pb.h"
#include "serving/call_admission.h"
#include "serving/current_handler.h"

namespace rpc {

class GroupingService final : public grpc::Service {
 public:
  // `handlers`, `admission`, `calls` and `grpcMetrics` (null: no metrics)
  // must outlive the service. Every call is counted in `calls` while it
  // runs, and refused once it stops; with metrics, the service counts its
  // calls itself, as ClassificationService does, and its summary lines
  // follow the handlers' log and level as there.
  GroupingService(const serving::CurrentHandler& handlers, serving::CallAdmission& admission, RunningCalls& calls,
                  metrics::GrpcMetrics* grpcMetrics = nullptr);

 private:
  // Answers a call whose request has been read.
  void groupModels(ReadCall* call);

  const serving::CurrentHandler& handlers_;
  serving::CallAdmission& admission_;
  const ReadMethod groupModels_;
};

}  // namespace rpc

#endif  // RPC_GROUPING_SERVICE_H_
