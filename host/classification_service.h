// modelservice.ModelClassificationService over gRPC's callback API. Both
// calls are taken raw: the request arrives as bytes and the answer leaves as
// bytes, so that a ClassifyModels request is never expanded into messages as
// a whole (ModelClassificationHandler decodes its models one at a time), a
// request that cannot be parsed ends with INTERNAL and a message saying why,
// and the request's bytes are freed as soon as they have been read.
//
// Small calls run at once on gRPC's own threads; larger ones on the shared
// CallAdmission's pool, each holding its share of the model budget.
#ifndef HOST_CLASSIFICATION_SERVICE_H_
#define HOST_CLASSIFICATION_SERVICE_H_

#include <memory>

#include <grpcpp/grpcpp.h>

#include "handlers/classification_handler.h"
#include "host/raw_call.h"
#include "models/proto/models.grpc.pb.h"
#include "serving/call_admission.h"

namespace host {

using RawClassificationService = modelservice::ModelClassificationService::WithRawCallbackMethod_ClassifyModels<
    modelservice::ModelClassificationService::WithRawCallbackMethod_ClassifyModelsWithCriteria<
        modelservice::ModelClassificationService::Service>>;

class ClassificationService final : public RawClassificationService {
 public:
  // `handler` and `admission` must outlive the service.
  ClassificationService(const handlers::ModelClassificationHandler& handler, serving::CallAdmission& admission);
  ~ClassificationService() override;

  grpc::ServerUnaryReactor* ClassifyModels(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                           grpc::ByteBuffer* response) override;
  grpc::ServerUnaryReactor* ClassifyModelsWithCriteria(grpc::CallbackServerContext* context,
                                                       const grpc::ByteBuffer* request,
                                                       grpc::ByteBuffer* response) override;

 private:
  const handlers::ModelClassificationHandler& handler_;
  serving::CallAdmission& admission_;
  DroppableRequestAllocator allocator_;
};

}  // namespace host

#endif  // HOST_CLASSIFICATION_SERVICE_H_
