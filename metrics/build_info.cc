/*
 * Replaces an empty version or commit constant, so callers get text to show.
 */
#include "metrics/build_info.h"

#include "base/version.h"

namespace metrics {

std::string_view BuildVersion() { return base::kVersion.empty() ? "unknown" : base::kVersion; }

std::string_view BuildCommit() { return base::kCommit.empty() ? "unknown" : base::kCommit; }

}  // namespace metrics
