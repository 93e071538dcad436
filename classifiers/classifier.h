// The classification engine: turns one model identifier and an optional
// provider hint into a complete ModelMetadata. No dependency on gRPC or the
// request handling, so it can be tested, benchmarked and embedded alone.
#ifndef CLASSIFIERS_CLASSIFIER_H_
#define CLASSIFIERS_CLASSIFIER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace classifiers {

// The classification of one model, returned by value.
struct ModelMetadata {
  std::string Provider;
  std::string Series;
  std::string Type;
  std::string Variant;
  int64_t Context = 0;
  std::vector<std::string> Capabilities;
  bool IsMultimodal = false;
  bool IsExperimental = false;
  std::string DisplayName;
};

// Provider, series, type and variant of one classification.
struct ModelHierarchy {
  std::string Provider;
  std::string Series;
  std::string Type;
  std::string Variant;
};

// Built once; read-only afterwards, shared by all calls without locks.
class ModelClassifier {
 public:
  // Classifies one model. Never fails: any input yields a complete record.
  ModelMetadata ClassifyModel(std::string_view modelID, std::string_view providerHint) const;

  // True for a member of the default-model set (case-insensitive) or a name
  // containing "latest".
  bool IsDefaultModelName(std::string_view modelName) const;

  // Context window size for a model name; 0 when unknown.
  int64_t GetContextSize(std::string_view modelName) const;

  // Provider, series, type and variant of ClassifyModel(modelID, provider).
  ModelHierarchy GetModelHierarchy(std::string_view modelID, std::string_view provider) const;

  // One of "4.5", "4.0", "3.7", "3.5", "3.0", "2.5", "2.0", "1.5", "1.0", or empty.
  std::string GetStandardizedVersion(std::string_view modelName) const;

  // (private members: PatternMatcher patterns, ContextResolver context,
  //  DefaultModels defaults — filled in by the engine's implementation)
};

// Builds the classifier with all its tables.
std::shared_ptr<const ModelClassifier> NewModelClassifier();

// The whole numbers written in ASCII digits in a text, in order; runs beyond
// the signed 64-bit range are dropped.
std::vector<int64_t> ExtractVersionNumbers(std::string_view text);

}  // namespace classifiers

#endif  // CLASSIFIERS_CLASSIFIER_H_
