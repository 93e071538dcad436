#include "host/knowledge_reload.h"

#include <utility>

#include "host/freed_memory.h"
#include "logging/logger.h"

namespace host {
namespace {

// Each line of `faults`, one log line apiece, after `lead`.
void LogFaults(const std::string& lead, std::string_view faults) {
  while (!faults.empty()) {
    const size_t end = faults.find('\n');
    const std::string_view fault = faults.substr(0, end);
    if (!fault.empty()) logging::Logf("%s%s", lead.c_str(), logging::Sanitize(fault).c_str());
    if (end == std::string_view::npos) break;
    faults.remove_prefix(end + 1);
  }
}

}  // namespace

std::string DescribeLoaded(const knowledge::Knowledge& knowledge) {
  size_t entries = 0;
  for (const knowledge::KnowledgeFile& file : knowledge.files()) entries += file.entries.size();
  return knowledge.Describe() + " (" + std::to_string(entries) + (entries == 1 ? " entry)" : " entries)");
}

base::Result<std::shared_ptr<const knowledge::Knowledge>> LoadKnowledge(const std::vector<std::string>& names) {
  base::Result<std::shared_ptr<const knowledge::Knowledge>> loaded = knowledge::Knowledge::LoadNamed(names);
  if (!loaded.ok()) LogFaults("Failed to load knowledge: ", loaded.error());
  return loaded;
}

KnowledgeReloader::KnowledgeReloader(std::vector<std::string> names, std::shared_ptr<const knowledge::Knowledge> loaded,
                                     serving::CurrentHandler& current, BuildHandler build,
                                     std::function<void(bool ok)> counted)
    : names_(std::move(names)),
      current_(current),
      build_(std::move(build)),
      counted_(std::move(counted)),
      loaded_(std::move(loaded)) {}

bool KnowledgeReloader::Reload(std::string_view cause) {
  std::lock_guard<std::mutex> lock(mu_);
  base::Result<std::shared_ptr<const knowledge::Knowledge>> read = knowledge::Knowledge::LoadNamed(names_);
  if (!read.ok()) {
    LogFaults(
        "Knowledge reload on " + std::string(cause) + " failed, still applying " + DescribeLoaded(*loaded_) + ": ",
        read.error());
    if (counted_) counted_(false);
    ReturnThreadCache();
    return false;
  }
  loaded_ = std::move(read).value();
  // Built here, on the reloading thread: calls go on with the old handler
  // meanwhile, and take the new one from their next start.
  current_.Set(build_(classifiers::NewModelClassifier(loaded_)));
  // What the reading left free goes where the calls' threads reuse it.
  ReturnThreadCache();
  logging::Logf("Knowledge reloaded on %.*s: %s", static_cast<int>(cause.size()), cause.data(),
                DescribeLoaded(*loaded_).c_str());
  if (counted_) counted_(true);
  return true;
}

}  // namespace host
