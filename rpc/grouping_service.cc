#include "rpc/grouping_service.h"

#include <string>

#include "handlers/model_source.h"

namespace rpc {
GroupingService::GroupingService(const serving::CurrentHandler& handlers, serving::CallAdmission& admission,
                                 RunningCalls& calls, metrics::GrpcMetrics* grpcMetrics)
    : handlers_(handlers),
      admission_(admission),
      groupModels_(MethodOf(modelservice::ModelGroupingService::service_full_name(), "GroupModels", handlers, calls,
                            grpcMetrics, [this](ReadCall* call) { groupModels(call); })) {
  AddMethod(NewReadMethod(groupModels_));
  // Reflection looks the service up in the generated descriptor pool, which
  // holds grouping.proto only when its generated code is linked in: the raw
  // method refers to none of it.
  (void)modelservice::GroupModelsRequest::descriptor();
}

void GroupingService::groupModels(ReadCall* call) {
  admission_.Dispatch(call->request()->Length(), [this, call, handler = handlers_.Get()](bool pooled) {
    AnswerAdmitted(
        call, admission_, pooled, [&handler, call](handlers::RequestBytes bytes, const handlers::CallControl& control) {
          // The info level's summary line counts the request's models: the top
          // level is read again for it, a pass over the tags that allocates
          // nothing per model. Bytes that are no request leave it unknown.
          if (handler->logLevel() == logging::LogLevel::kInfo) {
            if (base::Result<handlers::GroupRequestShape> shape = handlers::ReadGroupRequestShape(bytes.view());
                shape.ok()) {
              call->setModels(shape.value().models);
            }
          }
          return handler->GroupModels(std::move(bytes), control);
        });
  });
}

}  // namespace rpc
