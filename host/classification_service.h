// modelservice.ModelClassificationService over gRPC's callback API. Both
// calls are taken raw: the request arrives as bytes and the answer leaves as
// bytes, so that a ClassifyModels request is never expanded into messages as
// a whole (ModelClassificationHandler decodes its models one at a time), a
// request that cannot be parsed ends with INTERNAL and a message saying why,
// and the request's bytes are freed as soon as they have been read.
//
// Small calls run at once on gRPC's own threads; larger ones on a WorkPool,
// each holding its share of a ModelBudget while it works.
#ifndef HOST_CLASSIFICATION_SERVICE_H_
#define HOST_CLASSIFICATION_SERVICE_H_

#include <memory>

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/message_allocator.h>

#include "handlers/classification_handler.h"
#include "host/work_pool.h"
#include "models/proto/models.grpc.pb.h"

namespace host {

using RawClassificationService = modelservice::ModelClassificationService::WithRawCallbackMethod_ClassifyModels<
    modelservice::ModelClassificationService::WithRawCallbackMethod_ClassifyModelsWithCriteria<
        modelservice::ModelClassificationService::Service>>;

class ClassificationService final : public RawClassificationService {
 public:
  // Requests up to this many bytes are handled on the thread that received
  // them; a 50-model request is about 5 KiB.
  static constexpr size_t kInlineRequestBytes = 64 * 1024;
  // Models handled at once across all pooled calls (a few hundred bytes of
  // working memory each).
  static constexpr size_t kModelBudget = 1000000;

  // `handler` must outlive the service. `threads` run the large calls.
  ClassificationService(const handlers::ModelClassificationHandler& handler, size_t threads);
  ~ClassificationService() override;

  grpc::ServerUnaryReactor* ClassifyModels(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                           grpc::ByteBuffer* response) override;
  grpc::ServerUnaryReactor* ClassifyModelsWithCriteria(grpc::CallbackServerContext* context,
                                                       const grpc::ByteBuffer* request,
                                                       grpc::ByteBuffer* response) override;

 private:
  // Request and answer buffers whose request can be dropped before the call
  // ends (RpcAllocatorState::FreeRequest).
  class BufferAllocator final : public grpc::MessageAllocator<grpc::ByteBuffer, grpc::ByteBuffer> {
   public:
    grpc::MessageHolder<grpc::ByteBuffer, grpc::ByteBuffer>* AllocateMessages() override;
  };

  void classifyModels(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request, grpc::ByteBuffer* response,
                      grpc::ServerUnaryReactor* reactor, bool pooled);

  const handlers::ModelClassificationHandler& handler_;
  BufferAllocator allocator_;
  ModelBudget budget_;
  // Declared last: its threads must stop before the rest is destroyed.
  WorkPool pool_;
};

}  // namespace host

#endif  // HOST_CLASSIFICATION_SERVICE_H_
