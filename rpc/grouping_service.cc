#include "rpc/grouping_service.h"

#include <string>

#include "handlers/model_source.h"

namespace rpc {
GroupingService::GroupingService(const serving::CurrentHandler& handlers, serving::CallPipeline& pipeline,
                                 RunningCalls& calls, metrics::GrpcMetrics* grpcMetrics)
    : pipeline_(pipeline),
      groupModels_(MethodOf(modelservice::ModelGroupingService::service_full_name(), "GroupModels", handlers, calls,
                            grpcMetrics, [this](ReadCall* call) { groupModels(call); })) {
  AddMethod(NewReadMethod(groupModels_));
  // Reflection looks the service up in the generated descriptor pool, which
  // holds grouping.proto only when its generated code is linked in: the raw
  // method refers to none of it.
  (void)modelservice::GroupModelsRequest::descriptor();
}

void GroupingService::groupModels(ReadCall* call) {
  pipeline_.Run(serving::CallMethod::kGroupModels, call->request()->Length(), call);
}

}  // namespace rpc
