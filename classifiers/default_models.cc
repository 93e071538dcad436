#include "classifiers/default_models.h"

#include "classifiers/text.h"

namespace classifiers {

DefaultModels::DefaultModels()
    : defaultModels{"gpt-3.5-turbo", "gpt-4",          "gpt-4o",           "claude-3-sonnet",
                    "claude-3-opus", "gemini-1.5-pro", "gemini-1.5-flash", "gemini-2.0-pro"} {
  for (std::string_view name : defaultModels) lowerCasedModels.push_back(LowerCase(name));
}

// A name that is a member unchanged is also equal to that member once both
// are lower-cased, so comparing the lower-cased forms covers both tests.
bool DefaultModels::IsDefaultModel(std::string_view modelID) const {
  LowerCased modelLower(modelID);
  return IsDefaultModelLowerCased(modelLower.view());
}

bool DefaultModels::IsDefaultModelLowerCased(std::string_view modelLower) const {
  for (const std::string& name : lowerCasedModels) {
    if (name == modelLower) return true;
  }
  return false;
}

DefaultModels NewDefaultModels() { return DefaultModels(); }

}  // namespace classifiers
