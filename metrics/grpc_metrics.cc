/*
 * Counts RPCs by method in series that are created when a method is first asked for. GrpcMetrics
 * finds a method under a shared lock and takes the exclusive lock only to add one, up to a limit
 * past which new names share an "unknown" entry. The GrpcMethodMetrics it returns already holds
 * its series, so counting needs no further lookup by name. A method registered as counted by its
 * service yields null from ForInterceptedMethod, which keeps one call from being counted twice.
 */
#include "metrics/grpc_metrics.h"

#include <atomic>
#include <mutex>

namespace metrics {
namespace {

// The status codes' names as the grpc_code label spells them.
constexpr std::array<const char*, GrpcMethodMetrics::kCodes> kCodeNames = {
    "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

// Indexed by the value of GrpcType, so the order must match that enum.
constexpr std::array<const char*, 4> kTypeNames = {"unary", "client_stream", "server_stream", "bidi_stream"};

// The position of "Unknown" in kCodeNames.
constexpr int kUnknownCode = 2;

// Gives each GrpcMetrics its own number within the process, starting at 1. Relaxed order is enough
// because only uniqueness matters.
uint64_t NextId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Seconds, the buckets dashboards for gRPC servers are drawn for.
const prometheus::Histogram::BucketBoundaries& HandlingBuckets() {
  static const prometheus::Histogram::BucketBoundaries buckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                                  0.5,   1,    2.5,   5,    10};
  return buckets;
}

}  // namespace

GrpcMethodMetrics::GrpcMethodMetrics(prometheus::Family<prometheus::Counter>& started,
                                     prometheus::Family<prometheus::Counter>& handled,
                                     prometheus::Family<prometheus::Histogram>& handling,
                                     prometheus::Family<prometheus::Counter>& received,
                                     prometheus::Family<prometheus::Counter>& sent, const std::string& service,
                                     const std::string& method, GrpcType type)
    : started_(started.Add(
          {{"grpc_service", service}, {"grpc_method", method}, {"grpc_type", kTypeNames[static_cast<int>(type)]}})),
      handling_(handling.Add(
          {{"grpc_service", service}, {"grpc_method", method}, {"grpc_type", kTypeNames[static_cast<int>(type)]}},
          HandlingBuckets())),
      received_(received.Add(
          {{"grpc_service", service}, {"grpc_method", method}, {"grpc_type", kTypeNames[static_cast<int>(type)]}})),
      sent_(sent.Add(
          {{"grpc_service", service}, {"grpc_method", method}, {"grpc_type", kTypeNames[static_cast<int>(type)]}})) {
  // Every code from the start, as dashboards expect: a rate of errors is
  // then zero rather than missing.
  for (int code = 0; code < kCodes; ++code) {
    // One series per status code, kept at the code's own index so that Handled can reach it
    // directly.
    handled_[code] = &handled.Add({{"grpc_service", service},
                                   {"grpc_method", method},
                                   {"grpc_type", kTypeNames[static_cast<int>(type)]},
                                   {"grpc_code", kCodeNames[code]}});
  }
}

void GrpcMethodMetrics::Handled(int code, double seconds) {
  // A status may carry a number outside the table; 99, for example, is counted as Unknown instead
  // of indexing past the end.
  handled_[code >= 0 && code < kCodes ? code : kUnknownCode]->Increment();
  handling_.Observe(seconds);
}

GrpcMetrics::GrpcMetrics(prometheus::Registry& registry)
    : started_(prometheus::BuildCounter()
                   .Name("grpc_server_started_total")
                   .Help("Total number of RPCs started on the server.")
                   .Register(registry)),
      handled_(prometheus::BuildCounter()
                   .Name("grpc_server_handled_total")
                   .Help("Total number of RPCs completed on the server, regardless of success or failure.")
                   .Register(registry)),
      handling_(prometheus::BuildHistogram()
                    .Name("grpc_server_handling_seconds")
                    .Help("Histogram of response latency (seconds) of gRPC that had been application-level "
                          "handled by the server.")
                    .Register(registry)),
      received_(prometheus::BuildCounter()
                    .Name("grpc_server_msg_received_total")
                    .Help("Total number of RPC stream messages received on the server.")
                    .Register(registry)),
      sent_(prometheus::BuildCounter()
                .Name("grpc_server_msg_sent_total")
                .Help("Total number of gRPC stream messages sent by the server.")
                .Register(registry)),
      id_(NextId()) {}

GrpcMethodMetrics& GrpcMetrics::ForMethod(std::string_view fullName, GrpcType type) {
  {
    // The inner block releases this lock before add takes the same mutex exclusively, which would
    // otherwise deadlock. The reference stays usable after unlocking, since the series is held by
    // pointer and no code here removes entries.
    std::shared_lock<std::shared_mutex> lock(mu_);
    const auto& methods = methods_[static_cast<int>(type)];
    if (auto found = methods.find(fullName); found != methods.end()) return *found->second->series;
  }
  return add(fullName, type);
}

GrpcMethodMetrics& GrpcMetrics::ForMethodCountedByService(std::string_view fullName, GrpcType type) {
  {
    // The name is marked before its series is looked up, and the lock is released first because
    // ForMethod locks the same mutex. The mark holds for the name under every GrpcType.
    std::unique_lock<std::shared_mutex> lock(mu_);
    countedByService_.emplace(fullName);
  }
  return ForMethod(fullName, type);
}

GrpcMethodMetrics* GrpcMetrics::ForInterceptedMethod(std::string_view fullName, GrpcType type) {
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    if (countedByService_.contains(fullName)) return nullptr;
  }
  return &ForMethod(fullName, type);
}

// The caller must not hold mu_.
GrpcMethodMetrics& GrpcMetrics::add(std::string_view fullName, GrpcType type) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto& methods = methods_[static_cast<int>(type)];
  // Searches again, because another thread may have added the method between the shared lock's
  // release and this one.
  if (auto found = methods.find(fullName); found != methods.end()) return *found->second->series;

  std::string service = "unknown";
  std::string method = "unknown";
  std::string_view key = "/unknown/unknown";
  // The count spans all types and bounds the number of series, however many names arrive. Past the
  // limit, known names are still found above, while new ones share one "unknown" entry per type.
  if (count_ < kMaxMethods) {
    key = fullName;
    // "/package.Service/Method"; a name of another shape keeps it whole as
    // the method.
    std::string_view name = fullName;
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    // "/pkg.Models/Get" gives the service "pkg.Models" and the method "Get"; "Ping" has no slash
    // and gives "unknown" and "Ping".
    if (size_t slash = name.find('/'); slash != std::string_view::npos) {
      service = std::string(name.substr(0, slash));
      method = std::string(name.substr(slash + 1));
    } else {
      method = std::string(name);
    }
  } else if (auto found = methods.find(key); found != methods.end()) {
    return *found->second->series;
  }

  auto entry = std::make_unique<Entry>();
  entry->name = std::string(key);
  entry->series =
      std::make_unique<GrpcMethodMetrics>(started_, handled_, handling_, received_, sent_, service, method, type);
  GrpcMethodMetrics& series = *entry->series;
  // Views the name inside the heap-held entry, which stays in place when the pointer moves into
  // the map; a view of fullName could outlive the caller's text.
  const std::string_view ownedKey = entry->name;
  methods.emplace(ownedKey, std::move(entry));
  ++count_;
  return series;
}

}  // namespace metrics
