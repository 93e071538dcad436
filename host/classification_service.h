// modelservice.ModelClassificationService over gRPC's callback API. Both
// calls are taken raw: the request arrives as bytes and the answer leaves as
// bytes, so that a ClassifyModels request is never expanded into messages as
// a whole (ModelClassificationHandler decodes its models one at a time), a
// request that cannot be parsed ends with INTERNAL and a message saying why,
// and the request's bytes are freed as soon as they have been read.
//
// Each call is taken when its headers arrive, not when its request has
// arrived whole: gRPC registers both methods as client streams of one
// message, which the service reads itself. A server's stop waits only for the
// calls it has handed to a service, and a call whose tens of megabytes are
// still arriving is then one of them, so it is answered rather than dropped.
// On the wire nothing changes: a unary call and a client stream of one
// message are the same frames.
//
// Small calls run at once on gRPC's own threads; larger ones on the shared
// CallAdmission's pool, each holding its share of the model budget.
#ifndef HOST_CLASSIFICATION_SERVICE_H_
#define HOST_CLASSIFICATION_SERVICE_H_

#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include "handlers/classification_handler.h"
#include "host/running_calls.h"
#include "models/proto/models.grpc.pb.h"
#include "serving/call_admission.h"

namespace host {

class ClassificationService final : public grpc::Service {
 public:
  // `handler`, `admission` and `calls` must outlive the service. Every call
  // is counted in `calls` while it runs, and refused once it stops.
  ClassificationService(const handlers::ModelClassificationHandler& handler, serving::CallAdmission& admission,
                        RunningCalls& calls);
  ~ClassificationService() override;

 private:
  class Call;
  enum class Method { kClassifyModels, kClassifyModelsWithCriteria };

  static std::string_view MethodName(Method method);
  void addMethod(const std::string& path, Method method);
  // Answers a call whose request has been read.
  void classifyModels(Call* call);
  void classifyModelsPooled(Call* call, bool pooled);
  void classifyModelsWithCriteria(Call* call);

  const handlers::ModelClassificationHandler& handler_;
  serving::CallAdmission& admission_;
  RunningCalls& calls_;
  // gRPC keeps pointers to the method paths.
  const std::string classifyModelsPath_;
  const std::string classifyModelsWithCriteriaPath_;
};

}  // namespace host

#endif  // HOST_CLASSIFICATION_SERVICE_H_
