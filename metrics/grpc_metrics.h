// Counters of gRPC calls under the names that dashboards for gRPC servers
// expect (the go-grpc-prometheus convention): calls started, calls handled
// by status code, handling time, and messages received and sent, each
// labelled with grpc_service, grpc_method and grpc_type. Free of gRPC
// itself: the host's interceptor feeds it.
#ifndef METRICS_GRPC_METRICS_H_
#define METRICS_GRPC_METRICS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <prometheus/counter.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace metrics {

// How a method streams, as the grpc_type label names it.
enum class GrpcType { kUnary, kClientStream, kServerStream, kBidiStream };

// The series of one method, looked up once per method: nothing on a call's
// path builds labels or takes a registry lock.
class GrpcMethodMetrics {
 public:
  // Status codes 0 (OK) to 16 (UNAUTHENTICATED).
  static constexpr int kCodes = 17;

  GrpcMethodMetrics(prometheus::Family<prometheus::Counter>& started, prometheus::Family<prometheus::Counter>& handled,
                    prometheus::Family<prometheus::Histogram>& handling,
                    prometheus::Family<prometheus::Counter>& received, prometheus::Family<prometheus::Counter>& sent,
                    const std::string& service, const std::string& method, GrpcType type);

  void Started() { started_.Increment(); }
  // A call ended with status `code` (a grpc::StatusCode value; others count
  // as UNKNOWN) after `seconds` since it started.
  void Handled(int code, double seconds);
  void Received() { received_.Increment(); }
  void Sent() { sent_.Increment(); }

 private:
  prometheus::Counter& started_;
  std::array<prometheus::Counter*, kCodes> handled_;
  prometheus::Histogram& handling_;
  prometheus::Counter& received_;
  prometheus::Counter& sent_;
};

class GrpcMetrics {
 public:
  // Methods with series of their own; past this many, further method names
  // (which clients choose) share the series of service and method "unknown".
  static constexpr size_t kMaxMethods = 64;

  // Registers the families in `registry`, which must outlive this object.
  explicit GrpcMetrics(prometheus::Registry& registry);

  // The series of the method named as gRPC names it ("/package.Service/Method"),
  // made on first use. Any thread; the result lives as long as this object.
  GrpcMethodMetrics& ForMethod(std::string_view fullName, GrpcType type);

  // The series of a method whose own service counts its calls, so that a
  // generic feed (the host's interceptor) leaves them alone whichever type
  // gRPC registered the method as: a unary method taken as a client stream
  // is still counted as unary. gRPC's interceptors cost a busy method more
  // than its counting does.
  GrpcMethodMetrics& ForMethodCountedByService(std::string_view fullName, GrpcType type);

  // The series of a method the generic feed counts; null when the method's
  // service counts it (ForMethodCountedByService).
  GrpcMethodMetrics* ForInterceptedMethod(std::string_view fullName, GrpcType type);

  // Tells this object from every other one made in the process, even one at
  // the same address later, for callers that cache series.
  uint64_t id() const { return id_; }

 private:
  GrpcMethodMetrics& add(std::string_view fullName, GrpcType type);

  prometheus::Family<prometheus::Counter>& started_;
  prometheus::Family<prometheus::Counter>& handled_;
  prometheus::Family<prometheus::Histogram>& handling_;
  prometheus::Family<prometheus::Counter>& received_;
  prometheus::Family<prometheus::Counter>& sent_;
  const uint64_t id_;

  // Keyed by full name and type, so that the lookup needs no copy of the
  // name: a string_view key into the name the entry owns.
  struct Entry {
    std::string name;
    std::unique_ptr<GrpcMethodMetrics> series;
  };
  std::shared_mutex mu_;
  std::array<std::unordered_map<std::string_view, std::unique_ptr<Entry>>, 4> methods_;  // guarded by mu_
  size_t count_ = 0;                                                                     // guarded by mu_
  std::set<std::string, std::less<>> countedByService_;                                  // guarded by mu_
};

}  // namespace metrics

#endif  // METRICS_GRPC_METRICS_H_
