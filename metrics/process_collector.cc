/*
 * Reads process figures afresh at each scrape and keeps nothing between scrapes. Collect takes the
 * text of /proc/self/stat, splits it into fields, picks them by position and scales ticks and
 * pages to seconds and bytes. Boot time, open descriptors and the descriptor limit come from
 * separate sources, so a failure in one drops just the figures that depend on it.
 * FunctionCollector shares the same family builder for a value obtained from a callback.
 */
#include "metrics/process_collector.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace metrics {
namespace {

// A ClientMetric has a separate slot for each kind of value, and the serializer reads the slot
// that matches the type. Anything but Counter lands in the gauge slot, so histograms and summaries
// cannot be passed here.
prometheus::MetricFamily Family(std::string name, std::string help, prometheus::MetricType type, double value) {
  prometheus::ClientMetric metric;
  if (type == prometheus::MetricType::Counter) {
    metric.counter.value = value;
  } else {
    metric.gauge.value = value;
  }
  return prometheus::MetricFamily{std::move(name), std::move(help), type, {metric}};
}

std::optional<std::string> ReadFile(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of /proc/self/stat after the command name, which is in
// parentheses and may itself hold blanks and parentheses: fields[0] is the
// state (field 3 in proc(5)).
std::vector<std::string_view> StatFields(std::string_view stat) {
  std::vector<std::string_view> fields;
  // Searching from the end finds the parenthesis that closes the name even when the name holds
  // others: "7 (a) b) S 1" gives the fields "S" and "1".
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return fields;
  std::string_view rest = stat.substr(close + 1);
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return fields;
}

// Reads the leading decimal digits and stops at the first other character, so "42\nprocesses"
// gives 42. Empty text or a leading minus sign gives 0, with no sign of failure.
double Number(std::string_view text) {
  double value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Boot time in seconds since the epoch, from the "btime" line of /proc/stat.
std::optional<double> BootTime() {
  std::optional<std::string> stat = ReadFile("/proc/stat");
  if (!stat) return std::nullopt;
  // The leading newline ties the match to the start of a line. The pattern is 7 characters long,
  // hence the offset below.
  size_t at = stat->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  return Number(std::string_view(*stat).substr(at + 7));
}

std::optional<double> OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  double count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Skips "." and "..", which are not descriptors.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  // With descriptors 0, 1 and 2 open, opendir adds a fourth entry to the listing, so 4 - 1 gives
  // 3.
  return count - 1;  // the directory's own descriptor
}

// Positions in StatFields (proc(5) field number minus 3).
constexpr size_t kUserTicks = 11;
constexpr size_t kSystemTicks = 12;
constexpr size_t kThreads = 17;
constexpr size_t kStartTicks = 19;
constexpr size_t kVirtualBytes = 20;
// The highest position in use: Collect compares the field count with this one alone, so a field
// further along would need that check raised too.
constexpr size_t kResidentPages = 21;

}  // namespace

std::vector<prometheus::MetricFamily> ProcessCollector::Collect() const {
  using prometheus::MetricType;
  std::vector<prometheus::MetricFamily> families;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double pageBytes = static_cast<double>(sysconf(_SC_PAGESIZE));

  if (std::optional<std::string> stat = ReadFile("/proc/self/stat")) {
    // The fields are views into the text held by stat, so they must not be used after it is gone.
    const std::vector<std::string_view> fields = StatFields(*stat);
    if (fields.size() > kResidentPages) {
      families.push_back(Family("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                                MetricType::Counter,
                                (Number(fields[kUserTicks]) + Number(fields[kSystemTicks])) / ticks));
      families.push_back(Family("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
                                Number(fields[kResidentPages]) * pageBytes));
      families.push_back(Family("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge,
                                Number(fields[kVirtualBytes])));
      families.push_back(Family("process_threads", "Number of OS threads in the process.", MetricType::Gauge,
                                Number(fields[kThreads])));
      if (std::optional<double> boot = BootTime()) {
        // Start ticks count from boot: at 100 ticks per second, a boot time of 1000 and 250 start
        // ticks give 1002.5.
        families.push_back(Family("process_start_time_seconds",
                                  "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
                                  *boot + Number(fields[kStartTicks]) / ticks));
      }
    }
  }
  if (std::optional<double> open = OpenDescriptors()) {
    families.push_back(Family("process_open_fds", "Number of open file descriptors.", MetricType::Gauge, *open));
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    families.push_back(Family("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
                              static_cast<double>(limit.rlim_cur)));
  }
  return families;
}

std::vector<prometheus::MetricFamily> FunctionCollector::Collect() const {
  return {Family(name_, help_, type_, read_())};
}

}  // namespace metrics
