// The gRPC method handler of a raw client-streaming method (a ReadMethod)
// whose reactor's OnDone runs on the gRPC thread that ends the call. gRPC
// 1.51's own handler for client streams hands every OnDone to its executor
// threads, which wakes one of them per call: for a small call, a large part
// of its server CPU (docs/performance.md). A unary method's trivial OnDone already
// runs inline; this does the same for a client stream, which a ReadMethod
// must be (it takes a call at its headers). Built on gRPC's internal handler
// interfaces, as its generated code is, so it follows gRPC 1.51.
#ifndef RPC_INLINE_DONE_READER_H_
#define RPC_INLINE_DONE_READER_H_

#include <functional>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/rpc_service_method.h>

namespace rpc {

// Makes the reactor of a call; the answer buffer lives until its OnDone.
using NewReadReactor =
    std::function<grpc::ServerReadReactor<grpc::ByteBuffer>*(grpc::CallbackServerContext*, grpc::ByteBuffer* answer)>;

// The handler for an RpcServiceMethod of type CLIENT_STREAMING taken raw
// (gRPC owns it). The reactors that `newReactor` makes must not be null, and
// their OnDone must be quick and must not block: it runs on the thread that
// ends the call.
grpc::internal::MethodHandler* NewInlineDoneReadHandler(NewReadReactor newReactor);

}  // namespace rpc

#endif  // RPC_INLINE_DONE_READER_H_
