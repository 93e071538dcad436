/*
 * Sorts the models, then walks them once and cuts the sorted run into provider, type and version
 * groups. The groups go into three flat vectors, where a group's range points into the next
 * level's vector and a version's range into `order`. Only the last group of each level is open,
 * and a change of label closes the levels below it too. GroupLog remembers the open provider and
 * type labels for its debug lines.
 */
#include "handlers/model_hierarchy.h"

#include <string>

#include "handlers/model_ordering.h"
#include "models/labels.h"

namespace handlers {
namespace {

std::string_view OrFallback(std::string_view label, std::string_view fallback) {
  return label.empty() ? fallback : label;
}

// The sort ranks by Provider, not by this label, so models whose clients spelled the provider
// differently can alternate and open several groups with the same label.
std::string_view ProviderLabel(const ClassifiedModel& model) {
  if (!model.OriginalProvider.empty()) return model.OriginalProvider;
  return OrFallback(model.Provider, labels::kFallbackProvider);
}

uint32_t AsCount(size_t n) { return static_cast<uint32_t>(n); }

// Log lines for new groups. The provider label is client text, so it goes
// into lines escaped; type and version labels come from the engine.
class GroupLog {
 public:
  explicit GroupLog(logging::CallLog& log) : log_(log) {}

  void provider(std::string_view label) {
    if (!log_.debug()) return;
    // Kept for the type and version lines that follow, so provider() has to be called before
    // type(), and type() before version().
    provider_.clear();
    logging::AppendSanitized(label, provider_);
    log_.Begin().append("[DEBUG] buildModelHierarchy: Creating new provider group: ").append(provider_);
    log_.End();
  }

  void type(std::string_view label) {
    if (!log_.debug()) return;
    type_.clear();
    logging::AppendSanitized(label, type_);
    log_.Begin()
        .append("[DEBUG] buildModelHierarchy:   Creating new type group: ")
        .append(type_)
        .append(" (under ")
        .append(provider_)
        .append(")");
    log_.End();
  }

  void version(std::string_view label) {
    if (!log_.debug()) return;
    std::string& line = log_.Begin();
    line.append("[DEBUG] buildModelHierarchy:     Creating new version group: ");
    logging::AppendSanitized(label, line);
    line.append(" (under ").append(provider_).append(" > ").append(type_).append(")");
    log_.End();
  }

 private:
  logging::CallLog& log_;
  std::string provider_;
  std::string type_;
};

}  // namespace

ModelTree BuildModelHierarchy(const std::vector<ClassifiedModel>& models, logging::CallLog& log) {
  const int total = static_cast<int>(models.size());
  log.Debugf("[DEBUG] buildModelHierarchy: Received %d models to build hierarchy.", total);
  ModelTree tree;
  tree.order = SortModels(models);
  log.Debugf("[DEBUG] buildModelHierarchy: Finished sorting %d models.", total);
  if (models.empty()) {
    log.Debugf("[DEBUG] buildModelHierarchy: No models to build hierarchy for.");
    return tree;
  }

  GroupLog groupLog(log);
  ModelTree::Group* provider = nullptr;
  ModelTree::Group* type = nullptr;
  ModelTree::Group* version = nullptr;
  for (size_t position = 0; position < tree.order.size(); ++position) {
    PrefetchModelAhead(models, tree.order, position);
    const ClassifiedModel& model = models[tree.order[position]];
    const std::string_view providerValue = ProviderLabel(model);
    const std::string_view typeValue = OrFallback(model.Type, labels::kFallbackType);
    const std::string_view versionValue = OrFallback(model.Variant, labels::kFallbackVersion);

    if (provider == nullptr || provider->value != providerValue) {
      groupLog.provider(providerValue);
      // The new group begins at the index its first type group is about to take. Growing the
      // vector may move the older groups, but `provider` is replaced here and no other pointer
      // into it is kept.
      provider = &tree.providers.emplace_back(ModelTree::Group{providerValue, AsCount(tree.types.size()), 0});
      // Forces new type and version groups even if their labels equal the previous model's, so no
      // group spans two providers.
      type = nullptr;
      version = nullptr;
    }
    if (type == nullptr || type->value != typeValue) {
      groupLog.type(typeValue);
      type = &tree.types.emplace_back(ModelTree::Group{typeValue, AsCount(tree.versions.size()), 0});
      version = nullptr;
    }
    if (version == nullptr || version->value != versionValue) {
      groupLog.version(versionValue);
      version = &tree.versions.emplace_back(ModelTree::Group{versionValue, AsCount(position), 0});
    }
    // Ends are exclusive and move with each model, so no closing step is needed after the loop.
    // Labels A/X/1, A/X/2, B/X/2 give providers A [0,1) and B [1,2), types X [0,2) and X [2,3),
    // and versions [0,1), [1,2) and [2,3).
    provider->end = AsCount(tree.types.size());
    type->end = AsCount(tree.versions.size());
    version->end = AsCount(position + 1);
  }
  log.Debugf("[DEBUG] buildModelHierarchy: Finished building hierarchy, returning %d root groups.",
             static_cast<int>(tree.providers.size()));
  return tree;
}

}  // namespace handlers
