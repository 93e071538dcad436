// Health checks at a steady pace on one connection of their own, timing
// each: what a well-behaved client sees of the service while something else
// loads it. Used by the abuse tests.
//
//   health_probe -target host:port [-seconds S] [-interval-ms I] [-deadline-ms D] [-each]
//       Sends a health Check of the whole server ("") every I ms (default 20)
//       for S seconds (default 10), each with a deadline of D ms (default
//       2000), one at a time. A check that fails or says anything but SERVING
//       counts as failed, with its full wait as its time. Prints one line:
//       checks, failures, p50_ms, p99_ms, max_ms. Exits 0 once the checks
//       ran, whatever they found; 2 on bad usage. With -each, every check
//       also prints a line as it ends: "check ms=T ok=0|1".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "base/flag_reader.h"
#include "grpc/health/v1/health.grpc.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string target;
  double seconds = 10;
  int intervalMs = 20;
  int deadlineMs = 2000;
  bool each = false;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  base::FlagReader reader(args);
  while (const std::optional<base::Argument> arg = reader.Next()) {
    // One dash, and every value in the argument after its flag.
    if (!arg->flag() || arg->dashes != "-" || arg->inlineValue) return false;
    if (arg->name == "each") {
      options->each = true;
      continue;
    }
    const std::optional<std::string_view> value = reader.Value();
    if (!value) return false;
    const std::string text(*value);
    if (arg->name == "target") {
      options->target = text;
    } else if (arg->name == "seconds") {
      options->seconds = std::atof(text.c_str());
    } else if (arg->name == "interval-ms") {
      options->intervalMs = std::atoi(text.c_str());
    } else if (arg->name == "deadline-ms") {
      options->deadlineMs = std::atoi(text.c_str());
    } else {
      return false;
    }
  }
  return !options->target.empty() && options->seconds > 0 && options->intervalMs >= 0 && options->deadlineMs > 0;
}

// The value below which a fraction q of the sorted times lie.
double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())));
  return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    fprintf(stderr, "usage: %s -target host:port [-seconds S] [-interval-ms I] [-deadline-ms D] [-each]\n", argv[0]);
    return 2;
  }
  auto channel = grpc::CreateChannel(options.target, grpc::InsecureChannelCredentials());
  auto stub = grpc::health::v1::Health::NewStub(channel);

  std::vector<double> times;
  int failures = 0;
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  while (Clock::now() < end) {
    const Clock::time_point start = Clock::now();
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(options.deadlineMs));
    grpc::health::v1::HealthCheckRequest request;
    grpc::health::v1::HealthCheckResponse response;
    const grpc::Status status = stub->Check(&context, request, &response);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    times.push_back(ms);
    const bool ok = status.ok() && response.status() == grpc::health::v1::HealthCheckResponse::SERVING;
    if (!ok) ++failures;
    if (options.each) {
      printf("check ms=%.2f ok=%d\n", ms, ok ? 1 : 0);
      fflush(stdout);
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(options.intervalMs));
  }
  std::sort(times.begin(), times.end());
  printf("checks=%zu failures=%d p50_ms=%.1f p99_ms=%.1f max_ms=%.1f\n", times.size(), failures, Quantile(times, 0.5),
         Quantile(times, 0.99), times.empty() ? 0.0 : times.back());
  return 0;
}
