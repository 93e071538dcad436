// The set of the system's default model names.
#ifndef CLASSIFIERS_DEFAULT_MODELS_H_
#define CLASSIFIERS_DEFAULT_MODELS_H_

#include <string>
#include <string_view>
#include <vector>

namespace classifiers {

// Built once; read-only afterwards, shared by all calls without locks.
class DefaultModels {
 public:
  // Builds the set; see NewDefaultModels.
  DefaultModels();

  // True iff `modelID` equals a default model name, in any letter case.
  // Membership is by whole name, never by substring.
  bool IsDefaultModel(std::string_view modelID) const;

  // The same for a name that is already lower-cased.
  bool IsDefaultModelLowerCased(std::string_view modelLower) const;

 private:
  // Constant after construction: the names, and the same names lower-cased.
  std::vector<std::string_view> defaultModels;
  std::vector<std::string> lowerCasedModels;
};

// Builds the set of default model names.
DefaultModels NewDefaultModels();

}  // namespace classifiers

#endif  // CLASSIFIERS_DEFAULT_MODELS_H_
