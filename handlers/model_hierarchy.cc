#include "handlers/model_hierarchy.h"

#include <memory>
#include <string>
#include <string_view>

#include "handlers/model_ordering.h"
#include "logging/logger.h"

namespace handlers {
namespace {

std::string_view orFallback(std::string_view label, std::string_view fallback) {
  return label.empty() ? fallback : label;
}

std::string_view providerLabel(const models::Model& model) {
  if (!model.OriginalProvider.empty()) return model.OriginalProvider;
  return orFallback(model.Provider, "Other");
}

models::HierarchicalModelGroupRef newGroup(std::string_view name, std::string_view value) {
  auto group = std::make_shared<models::HierarchicalModelGroup>();
  group->GroupName = name;
  group->GroupValue = value;
  return group;
}

}  // namespace

std::vector<models::HierarchicalModelGroupRef> BuildModelHierarchy(models::ModelList& list) {
  const int total = static_cast<int>(list.size());
  logging::Logf("[DEBUG] buildModelHierarchy: Received %d models to build hierarchy.", total);
  SortModels(list);
  logging::Logf("[DEBUG] buildModelHierarchy: Finished sorting %d models.", total);
  std::vector<models::HierarchicalModelGroupRef> roots;
  if (list.empty()) {
    logging::Log("[DEBUG] buildModelHierarchy: No models to build hierarchy for.");
    return roots;
  }

  models::HierarchicalModelGroup* provider = nullptr;
  models::HierarchicalModelGroup* type = nullptr;
  models::HierarchicalModelGroup* version = nullptr;
  // Labels go into log lines sanitized: the provider label is client text.
  std::string providerLog, typeLog;
  for (const models::ModelRef& model : list) {
    const std::string_view providerValue = providerLabel(*model);
    const std::string_view typeValue = orFallback(model->Type, "Standard");
    const std::string_view versionValue = orFallback(model->Variant, "Default");

    if (provider == nullptr || provider->GroupValue != providerValue) {
      providerLog = logging::Sanitize(providerValue);
      logging::Logf("[DEBUG] buildModelHierarchy: Creating new provider group: %s", providerLog.c_str());
      roots.push_back(newGroup("provider", providerValue));
      provider = roots.back().get();
      type = nullptr;
      version = nullptr;
    }
    if (type == nullptr || type->GroupValue != typeValue) {
      typeLog = logging::Sanitize(typeValue);
      logging::Logf("[DEBUG] buildModelHierarchy:   Creating new type group: %s (under %s)", typeLog.c_str(),
                    providerLog.c_str());
      provider->Children.push_back(newGroup("type", typeValue));
      type = provider->Children.back().get();
      version = nullptr;
    }
    if (version == nullptr || version->GroupValue != versionValue) {
      logging::Logf("[DEBUG] buildModelHierarchy:     Creating new version group: %s (under %s > %s)",
                    logging::Sanitize(versionValue).c_str(), providerLog.c_str(), typeLog.c_str());
      type->Children.push_back(newGroup("version", versionValue));
      version = type->Children.back().get();
    }
    version->Models.push_back(model);
  }
  logging::Logf("[DEBUG] buildModelHierarchy: Finished building hierarchy, returning %d root groups.",
                static_cast<int>(roots.size()));
  return roots;
}

}  // namespace handlers
