// Internal records of the domain layer: the form in which an embedding
// program hands models to a criteria call, independent of the wire messages,
// and the property catalogue.
#ifndef MODELS_MODEL_H_
#define MODELS_MODEL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace models {

// One language model.
struct Model {
  std::string ID;
  std::string Name;
  int32_t ContextSize = 0;
  int32_t MaxTokens = 0;
  std::string Provider;
  // The provider text exactly as the client sent it; has no wire field.
  std::string OriginalProvider;
  std::string DisplayName;
  std::string Description;
  double CostPerToken = 0;
  std::vector<std::string> Capabilities;
  std::string Family;
  std::string Type;
  std::string Series;
  std::string Variant;
  bool IsDefault = false;
  bool IsMultimodal = false;
  bool IsExperimental = false;
  std::string Version;
  // Ordered by key bytes, which is also the order of the request dump.
  std::map<std::string, std::string> Metadata;
};

using ModelRef = std::shared_ptr<Model>;
using ModelList = std::vector<ModelRef>;

// A list of models as an embedding program attaches it to a criteria call.
struct LoadedModelList {
  ModelList Models;
  std::string DefaultProvider;
  std::string DefaultModel;
};

// One entry of the property catalogue.
struct ClassificationProperty {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::vector<std::string> PossibleValues;
};

// The catalogue of properties by which models can be grouped: "provider",
// "family", "type", "context_window", "capability", with their usual values.
// Every call builds a fresh, independent list; the "capability" values come
// sorted byte-wise, every other list in its catalogue order.
std::vector<ClassificationProperty> AvailableClassificationProperties();

// Adds `values` to the possible values of the property named `name`, after
// the values it has, each once; the "capability" list stays sorted.
void AddPossibleValues(std::vector<ClassificationProperty>& catalogue, std::string_view name,
                       const std::vector<std::string>& values);

}  // namespace models

#endif  // MODELS_MODEL_H_
