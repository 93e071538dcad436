// Feeds the gRPC metrics from every call the server takes, reflection and
// health Watch included: a server interceptor sees the start of a call, each
// message received and sent, and the status it ends with. Methods whose
// service counts its calls itself (GrpcMetrics::ForMethodCountedByService) get
// no interceptor: in gRPC 1.51 an interceptor adds a step to each batch of a
// call and an extra pass through the completion queue, about a tenth of the
// server's instructions for a one-model ClassifyModels call.
#ifndef RPC_METRICS_INTERCEPTOR_H_
#define RPC_METRICS_INTERCEPTOR_H_

#include <memory>
#include <vector>

#include <grpcpp/support/server_interceptor.h>

#include "metrics/grpc_metrics.h"

namespace rpc {

// Interceptors for every call of a server, made per call by each factory.
using InterceptorFactories = std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>>;

// The interceptors that count calls into `metrics`, which must outlive the
// server; none when `metrics` is null, so that a server without metrics
// pays nothing for them.
InterceptorFactories MetricsInterceptors(metrics::GrpcMetrics* metrics);

}  // namespace rpc

#endif  // RPC_METRICS_INTERCEPTOR_H_
