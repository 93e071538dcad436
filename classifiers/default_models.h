// The set of the system's default model names.
#ifndef CLASSIFIERS_DEFAULT_MODELS_H_
#define CLASSIFIERS_DEFAULT_MODELS_H_

#include "classifiers/text.h"

namespace classifiers {

// Stateless: the names are a constant table, shared by all calls.
class DefaultModels {
 public:
  // True iff the name equals a default model name, both lower-cased.
  // Membership is by whole name, never by substring.
  bool IsDefaultModel(const LowerCasedName& modelLower) const;
};

}  // namespace classifiers

#endif  // CLASSIFIERS_DEFAULT_MODELS_H_
