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

#include "classifiers/context_resolver.h"
#include "classifiers/default_models.h"
#include "classifiers/pattern_matcher.h"
#include "classifiers/text.h"
#include "knowledge/identifier.h"
#include "knowledge/knowledge.h"
#include "models/labels.h"

namespace classifiers {

// The classification of one model, returned by value: every field is the
// value the model's answer carries, but Context, which an answer uses only
// for some models (AnswerContextSize). Provider, Series and Type are labels
// of the engine's fixed tables, valid as long as the classifier; Variant may
// be built from the name, so it is held as text.
struct ModelMetadata {
  std::string_view Provider;
  std::string_view Series;
  std::string_view Type;
  std::string Variant;
  int64_t Context = 0;
  CapabilitySet Capabilities;
  bool IsMultimodal = false;
  bool IsExperimental = false;
  // Set by knowledge only; empty, 0 and false without it. Knowledge texts
  // live as long as the classifier.
  std::string_view Version;
  std::string_view DisplayName;
  int32_t KnownContext = 0;
  bool IsDeprecated = false;
};

// Where a value of an answer comes from.
enum class ValueSource { kSent, kKnowledge, kRule, kFallback };

// "sent", "knowledge", "rule", "fallback".
std::string_view ValueSourceName(ValueSource source);

// The origin of one field: its source, and which rule, entry or table.
struct FieldOrigin {
  ValueSource source = ValueSource::kRule;
  std::string detail;
};

// Why ClassifyModel answered what it did, field by field: asked for by
// explanations only, so that plain classification pays nothing for it.
struct ClassificationTrace {
  FieldOrigin provider, series, type, variant, context, capabilities, multimodal, experimental;
  // The identifier as knowledge matched it (views into the lower-cased
  // name given to ClassifyModel), and what applied.
  knowledge::NormalizedIdentifier identifier;
  knowledge::Resolution resolution;
};

// "curated 2027-01-04, entry 12 (line 40), prefix \"o3\"".
std::string DescribeMatch(const knowledge::Match& match);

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
  // Builds all tables; NewModelClassifier is the usual way to get one.
  // With `knowledge`, its entries replace the rules' fields they name.
  explicit ModelClassifier(std::shared_ptr<const knowledge::Knowledge> knowledge = nullptr);

  // Classifies one model. Never fails: any input yields a complete record.
  ModelMetadata ClassifyModel(std::string_view modelID, std::string_view providerHint) const;

  // The same for an identifier the caller has already lower-cased, so that
  // one LowerCasedName can serve every question asked about a model.
  ModelMetadata ClassifyModel(const LowerCasedName& modelName, std::string_view providerHint) const;

  // The same, filling `trace` with where each field came from.
  ModelMetadata ClassifyModel(const LowerCasedName& modelName, std::string_view providerHint,
                              ClassificationTrace* trace) const;

  // The knowledge applied beside the rules; null when there is none.
  const std::shared_ptr<const knowledge::Knowledge>& knowledge() const { return knowledge_; }

  // True for a member of the default-model set (case-insensitive) or a name
  // containing "latest".
  bool IsDefaultModelName(std::string_view modelName) const;

  // The same for a name already lower-cased.
  bool IsDefaultModelName(const LowerCasedName& modelName) const;

  // Context window size for a model name; 0 when unknown.
  int64_t GetContextSize(std::string_view modelName) const;

  // Provider, series, type and variant of ClassifyModel(modelID, provider).
  ModelHierarchy GetModelHierarchy(std::string_view modelID, std::string_view provider) const;

  // One of "4.5", "4.0", "3.7", "3.5", "3.0", "2.5", "2.0", "1.5", "1.0", or empty.
  std::string_view GetStandardizedVersion(std::string_view modelName) const;

  // The same for a name already lower-cased.
  std::string_view GetStandardizedVersion(const LowerCasedName& modelName) const;

 private:
  // Each step receives the identifier already lower-cased as `modelName`.
  // `trace`, when not null, receives the origin of each field decided.
  ModelMetadata classifyByRules(const LowerCasedName& modelName, std::string_view providerHint,
                                ClassificationTrace* trace) const;
  ModelMetadata createImageGenerationMetadata(const LowerCasedName& modelName, std::string_view providerHint,
                                              ClassificationTrace* trace) const;
  ModelMetadata createEmbeddingModelMetadata(const LowerCasedName& modelName, std::string_view providerHint,
                                             ClassificationTrace* trace) const;
  ModelMetadata buildStandardModelMetadata(const LowerCasedName& modelName, std::string_view providerHint,
                                           ClassificationTrace* trace) const;
  std::string_view determineProvider(const LowerCasedName& modelName, std::string_view providerHint,
                                     FieldOrigin* origin = nullptr) const;
  std::string_view determineSeries(const LowerCasedName& modelName, std::string_view provider,
                                   FieldOrigin* origin = nullptr) const;
  std::string_view determineType(const LowerCasedName& modelName, std::string_view provider,
                                 FieldOrigin* origin = nullptr) const;
  std::string determineVariant(const LowerCasedName& modelName, std::string_view provider, std::string_view series,
                               FieldOrigin* origin = nullptr) const;
  static void traceSpecialRecord(std::string_view kind, ClassificationTrace* trace);
  // Replaces the fields that knowledge entries name.
  void applyKnowledge(const knowledge::Resolution& resolution, ModelMetadata& metadata,
                      ClassificationTrace* trace) const;
  CapabilitySet detectCapabilities(const LowerCasedName& modelName, std::string_view series,
                                   std::string_view modelType) const;
  bool isMultimodal(const LowerCasedName& modelName, const CapabilitySet& capabilities, std::string_view provider,
                    std::string_view modelType) const;

  // Constant after construction.
  const PatternMatcher patterns_;
  const ContextResolver context_;
  const DefaultModels defaults_{};
  const std::shared_ptr<const knowledge::Knowledge> knowledge_;
};

// Builds the classifier with all its tables, and `knowledge` beside them.
std::shared_ptr<const ModelClassifier> NewModelClassifier(
    std::shared_ptr<const knowledge::Knowledge> knowledge = nullptr);

// The capabilities of a standard record: "chat" always; "vision" for the
// GPT 4, GPT 4.5 and O Series types, the Claude 3 and Gemini series, and
// names containing "vision", "multimodal" or "4o"; "function-calling" for
// those types and GPT 3.5, and those series.
CapabilitySet StandardCapabilities(std::string_view modelType, const LowerCasedName& modelName,
                                   std::string_view series);

// The classifier's last-resort variant label: the series, a blank and the
// pieces of `modelName` that are maximal runs of ASCII digits and dots,
// copied unchanged and joined with "."; empty when the name holds no whole
// number (as ExtractVersionNumbers counts them).
std::string extractVersionVariant(std::string_view modelName, std::string_view series);

// The whole numbers written in ASCII digits in a text, in order; runs beyond
// the signed 64-bit range are dropped.
std::vector<int64_t> ExtractVersionNumbers(std::string_view text);

}  // namespace classifiers

#endif  // CLASSIFIERS_CLASSIFIER_H_
