/*
 * Passes each raw GroupModels request to the shared admission, sized by its byte length, and lets
 * the dispatched closure produce the answer and finish the reactor.
 */
#include "host/grouping_service.h"

namespace host {

GroupingService::GroupingService(const handlers::ModelClassificationHandler& handler, serving::CallAdmission& admission)
    : handler_(handler), admission_(admission) {
  SetAllocator(GetHandler(0), &allocator_);
}

grpc::ServerUnaryReactor* GroupingService::GroupModels(grpc::CallbackServerContext* context,
                                                       const grpc::ByteBuffer* request, grpc::ByteBuffer* response) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  // The pointers are captured by value because the closure may run on a pool thread after this
  // method has returned.
  admission_.Dispatch(request->Length(), [=, this](bool pooled) {
    AnswerAdmitted(context, request, response, reactor, admission_, pooled,
                   [this](std::string_view bytes, const handlers::CallControl& control) {
                     return handler_.GroupModels(bytes, control);
                   });
  });
  return reactor;
}

}  // namespace host
