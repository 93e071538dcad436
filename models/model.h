// The property catalogue that every answer carries, as records independent
// of the wire messages.
#ifndef MODELS_MODEL_H_
#define MODELS_MODEL_H_

#include <string>
#include <vector>

namespace models {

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

}  // namespace models

#endif  // MODELS_MODEL_H_
