// modelservice.ModelGroupingService over gRPC's callback API: GroupModels
// taken raw, like the calls of ClassificationService, so that its models are
// decoded one at a time from the request's bytes. Small calls run at once on
// gRPC's threads, larger ones on the shared CallAdmission's pool with their
// share of the model budget.
#ifndef HOST_GROUPING_SERVICE_H_
#define HOST_GROUPING_SERVICE_H_

#include <grpcpp/grpcpp.h>

#include "handlers/classification_handler.h"
#include "host/raw_call.h"
#include "models/proto/grouping.grpc.pb.h"
#include "serving/call_admission.h"

namespace host {

using RawGroupingService =
    modelservice::ModelGroupingService::WithRawCallbackMethod_GroupModels<modelservice::ModelGroupingService::Service>;

class GroupingService final : public RawGroupingService {
 public:
  // `handler` and `admission` must outlive the service.
  GroupingService(const handlers::ModelClassificationHandler& handler, serving::CallAdmission& admission);

  grpc::ServerUnaryReactor* GroupModels(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                        grpc::ByteBuffer* response) override;

 private:
  const handlers::ModelClassificationHandler& handler_;
  serving::CallAdmission& admission_;
  DroppableRequestAllocator allocator_;
};

}  // namespace host

#endif  // HOST_GROUPING_SERVICE_H_
