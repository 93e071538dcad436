/*
 * Registers two raw gRPC methods and answers their calls through the handler. The constructor ties
 * each method's path to a callback into this object, which receives a ReadCall whose request has
 * been read. ClassifyModels is prechecked on the spot and then handed to the admission, which
 * decides where it runs; ClassifyModelsWithCriteria is answered directly on the thread that
 * delivers it. Either way the call ends with one status passed to Answer.
 */
#include "host/classification_service.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/support/proto_buffer_reader.h>

namespace host {
namespace {

using handlers::SerializedAnswer;

// Gives the path gRPC matches a call by, a slash before the service and another before the method:
// "/modelservice.ModelClassificationService/ClassifyModels".
std::string PathOf(std::string_view method) {
  return std::string("/") + modelservice::ModelClassificationService::service_full_name() + "/" + std::string(method);
}

}  // namespace

ClassificationService::ClassificationService(const handlers::ModelClassificationHandler& handler,
                                             serving::CallAdmission& admission, RunningCalls& calls,
                                             metrics::GrpcMetrics* grpcMetrics)
    : handler_(handler),
      admission_(admission),
      classifyModels_{PathOf("ClassifyModels"),
                      "ClassifyModels",
                      &handler,
                      &calls,
                      [this](ReadCall* call) { classifyModels(call); },
                      SeriesOf(grpcMetrics, PathOf("ClassifyModels"))},
      classifyModelsWithCriteria_{PathOf("ClassifyModelsWithCriteria"),
                                  "ClassifyModelsWithCriteria",
                                  &handler,
                                  &calls,
                                  [this](ReadCall* call) { classifyModelsWithCriteria(call); },
                                  SeriesOf(grpcMetrics, PathOf("ClassifyModelsWithCriteria"))} {
  // grpc::Service takes ownership of the method object passed to AddMethod.
  AddMethod(NewReadMethod(classifyModels_));
  AddMethod(NewReadMethod(classifyModelsWithCriteria_));
}

ClassificationService::~ClassificationService() = default;

void ClassificationService::classifyModels(ReadCall* call) {
  // Bytes that are no request, or more models than any answer can hold, are
  // refused here and now, before the request is copied or queued.
  {
    // The scope ends this second hold on the slices before Dispatch, which may run the call at
    // once; held longer, it would keep the request's bytes alive after they had been read.
    grpc::ByteBuffer shared(*call->request());  // shares the slices, copies no bytes
    grpc::ProtoBufferReader reader(&shared);
    std::optional<size_t> models;
    std::unique_ptr<SerializedAnswer> refusal = handler_.Precheck(&reader, &models);
    // Set before the refusal is looked at, so that a refused call carries its model count too, if
    // Precheck found one.
    call->setModels(models);
    if (refusal != nullptr) {
      // A refusal found here never reaches Dispatch, so it is counted by hand.
      admission_.CountRefusal(refusal->code());
      call->Answer(StatusOf(*refusal, call->context()));
      return;
    }
  }
  // The job may run after this function has returned, so it captures the call pointer and this by
  // value.
  admission_.Dispatch(call->request()->Length(), [=, this](bool pooled) {
    AnswerAdmitted(call, admission_, pooled,
                   [this](handlers::RequestBytes bytes, const handlers::CallControl& control) {
                     return handler_.ClassifyModels(std::move(bytes), control);
                   });
  });
}

void ClassificationService::classifyModelsWithCriteria(ReadCall* call) {
  const handlers::RequestBytes bytes = Flatten(*call->request());
  // gRPC C++ carries no per-call values, so the context is empty: nothing
  // attaches models to a call that comes over the network.
  const handlers::CallContext callContext;
  // The handler gets a view into `bytes`, which therefore has to stay in scope until the answer is
  // made.
  std::unique_ptr<SerializedAnswer> answer = handler_.ClassifyModelsWithCriteria(bytes.view(), callContext);
  call->setModels(0);
  admission_.CountRefusal(answer->code());
  call->Answer(Encode(*answer, call->context(), call->response()));
}

}  // namespace host
