// Classifies a few models in process with the modelclassify library: the
// tree that ClassifyModels answers, flat groups by provider from the
// criteria call, and the classification of a single model.
#include <cstdio>

#include "modelclassify/modelclassify.h"

int main() {
  const modelclassify::Classifier classifier;  // logs nothing without Options::log

  modelservice::LoadedModelList list;
  for (const char* id : {"gpt-4o", "claude-3-5-sonnet-20241022", "gemini-1.5-pro", "mistral-large-2411", "o1-mini"}) {
    list.add_models()->set_id(id);
  }

  const modelservice::ClassifiedModelResponse tree = classifier.ClassifyModels(list);
  for (const auto& provider : tree.hierarchical_groups()) {
    for (const auto& type : provider.children()) {
      for (const auto& version : type.children()) {
        for (const auto& model : version.models()) {
          std::printf("%s > %s > %s: %s\n", provider.group_value().c_str(), type.group_value().c_str(),
                      version.group_value().c_str(), model.id().c_str());
        }
      }
    }
  }

  modelservice::ClassificationCriteria criteria;
  criteria.add_properties("provider");
  const modelservice::ClassifiedModelResponse groups = classifier.ClassifyModelsWithCriteria(list, criteria);
  for (const auto& group : groups.classified_groups()) {
    std::printf("%s=%s: %d models\n", group.property_name().c_str(), group.property_value().c_str(),
                group.models_size());
  }

  modelservice::Model one;
  one.set_id("gemini-2.0-flash");
  const modelservice::Model classified = classifier.ClassifyModel(one);
  std::printf("%s: provider %s, series %s, type %s, version %s, context %d\n", classified.id().c_str(),
              classified.provider().c_str(), classified.series().c_str(), classified.type().c_str(),
              classified.version().c_str(), classified.context_size());
  return 0;
}
