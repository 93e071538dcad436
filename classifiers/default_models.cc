#include "classifiers/default_models.h"

#include <string_view>

namespace classifiers {

namespace {

constexpr std::string_view kDefaultModels[] = {"gpt-3.5-turbo", "gpt-4",          "gpt-4o",           "claude-3-sonnet",
                                               "claude-3-opus", "gemini-1.5-pro", "gemini-1.5-flash", "gemini-2.0-pro"};

}  // namespace

// A name that is a member unchanged is also equal to that member once both
// are lower-cased, so comparing the lower-cased forms covers both tests.
DefaultModels::DefaultModels() {
  for (std::string_view name : kDefaultModels) lowerCasedModels_.push_back(LowerCase(name));
}

bool DefaultModels::IsDefaultModel(const LowerCasedName& modelLower) const {
  for (const std::string& name : lowerCasedModels_) {
    if (name == modelLower.view()) return true;
  }
  return false;
}

}  // namespace classifiers
