// What this build is: its version and the commit it was built from, as the
// build configured them. The one place the rest of the service asks.
#ifndef METRICS_BUILD_INFO_H_
#define METRICS_BUILD_INFO_H_

#include <string_view>

namespace metrics {

// The project's version, or "unknown" when the build did not set one.
std::string_view BuildVersion();

// The commit the build was made from, or "unknown".
std::string_view BuildCommit();

}  // namespace metrics

#endif  // METRICS_BUILD_INFO_H_
