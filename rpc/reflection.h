// Server reflection in both versions for one server, each told the server's
// list of services once the server is built.
#ifndef RPC_REFLECTION_H_
#define RPC_REFLECTION_H_

#include <memory>

#include <grpcpp/impl/server_builder_option.h>

#include "rpc/open_streams.h"

namespace rpc {

// Adds grpc.reflection.v1 and grpc.reflection.v1alpha to the server built by
// the ServerBuilder it is given to (ServerBuilder::SetOption). Their streams
// join `streams`, which must outlive the server.
std::unique_ptr<grpc::ServerBuilderOption> MakeReflectionOption(OpenStreams* streams);

}  // namespace rpc

#endif  // RPC_REFLECTION_H_
