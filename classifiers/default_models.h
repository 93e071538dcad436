// The set of the system's default model names.
#ifndef CLASSIFIERS_DEFAULT_MODELS_H_
#define CLASSIFIERS_DEFAULT_MODELS_H_

#include <string>
#include <vector>

#include "classifiers/text.h"

namespace classifiers {

// Built once; read-only afterwards, shared by all calls without locks.
class DefaultModels {
 public:
  DefaultModels();

  // True iff the name equals a default model name, both lower-cased.
  // Membership is by whole name, never by substring.
  bool IsDefaultModel(const LowerCasedName& modelLower) const;

 private:
  // Constant after construction: the names, lower-cased.
  std::vector<std::string> lowerCasedModels_;
};

}  // namespace classifiers

#endif  // CLASSIFIERS_DEFAULT_MODELS_H_
