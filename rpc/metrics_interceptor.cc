#include "rpc/metrics_interceptor.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include <grpcpp/support/interceptor.h>

namespace rpc {
namespace {

using grpc::experimental::InterceptionHookPoints;

metrics::GrpcType TypeOf(grpc::experimental::ServerRpcInfo::Type type) {
  switch (type) {
    case grpc::experimental::ServerRpcInfo::Type::UNARY: return metrics::GrpcType::kUnary;
    case grpc::experimental::ServerRpcInfo::Type::CLIENT_STREAMING: return metrics::GrpcType::kClientStream;
    case grpc::experimental::ServerRpcInfo::Type::SERVER_STREAMING: return metrics::GrpcType::kServerStream;
    case grpc::experimental::ServerRpcInfo::Type::BIDI_STREAMING: return metrics::GrpcType::kBidiStream;
  }
  return metrics::GrpcType::kUnary;
}

// One per call, made when the call starts and dropped with it.
class CallCounter final : public grpc::experimental::Interceptor {
 public:
  explicit CallCounter(metrics::GrpcMethodMetrics& method) : method_(method), start_(std::chrono::steady_clock::now()) {
    method_.Started();
  }

  // A call the server ends without sending a status (its client went away
  // first) counts as cancelled, as its client saw it.
  ~CallCounter() override {
    if (!handled_) handled(grpc::StatusCode::CANCELLED);
  }

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    // A failed read (the end of a client's stream, or a message that could
    // not be decoded) leaves no message behind.
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_MESSAGE) &&
        methods->GetRecvMessage() != nullptr) {
      method_.Received();
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_MESSAGE)) method_.Sent();
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS) && !handled_) {
      handled(methods->GetSendStatus().error_code());
    }
    methods->Proceed();
  }

 private:
  void handled(grpc::StatusCode code) {
    handled_ = true;
    method_.Handled(static_cast<int>(code),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  }

  metrics::GrpcMethodMetrics& method_;
  const std::chrono::steady_clock::time_point start_;
  bool handled_ = false;
};

// The series of the methods a thread has seen last. Looking a method up in
// GrpcMetrics takes a lock that every thread of the server shares; this
// cache touches no memory that another thread writes, which on a busy
// server costs noticeably less. gRPC's name of a method usually stays at one
// address, but the name is compared too, so that an address that now holds
// another name is no hit.
class ThreadMethodCache {
 public:
  // The entry of the method, or null when this thread has not seen it lately.
  // An entry's series is null for a method that its service counts.
  metrics::GrpcMethodMetrics* const* Find(const metrics::GrpcMetrics& metrics, const char* method,
                                          metrics::GrpcType type) const {
    for (const Entry& e : entries_) {
      if (e.owner == metrics.id() && e.pointer == method && e.type == type && e.name == method) return &e.series;
    }
    return nullptr;
  }
  void Add(const metrics::GrpcMetrics& metrics, const char* method, metrics::GrpcType type,
           metrics::GrpcMethodMetrics* series) {
    Entry& e = entries_[next_++ % entries_.size()];
    e = Entry{metrics.id(), method, method, type, series};
  }

 private:
  struct Entry {
    uint64_t owner = 0;  // GrpcMetrics::id
    const char* pointer = nullptr;
    std::string name;
    metrics::GrpcType type = metrics::GrpcType::kUnary;
    metrics::GrpcMethodMetrics* series = nullptr;
  };
  std::array<Entry, 8> entries_;
  size_t next_ = 0;
};

class CallCounterFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit CallCounterFactory(metrics::GrpcMetrics& metrics) : metrics_(metrics) {}

  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    const char* method = info->method() != nullptr ? info->method() : "";
    const metrics::GrpcType type = TypeOf(info->type());
    thread_local ThreadMethodCache cache;
    metrics::GrpcMethodMetrics* series = nullptr;
    if (metrics::GrpcMethodMetrics* const* cached = cache.Find(metrics_, method, type)) {
      series = *cached;
    } else {
      series = metrics_.ForInterceptedMethod(method, type);
      cache.Add(metrics_, method, type, series);
    }
    if (series == nullptr) return nullptr;  // its service counts it
    return new CallCounter(*series);
  }

 private:
  metrics::GrpcMetrics& metrics_;
};

}  // namespace

InterceptorFactories MetricsInterceptors(metrics::GrpcMetrics* metrics) {
  InterceptorFactories factories;
  if (metrics != nullptr) factories.push_back(std::make_unique<CallCounterFactory>(*metrics));
  return factories;
}

}  // namespace rpc
