#include "classifiers/default_models.h"

#include <string_view>

namespace classifiers {

namespace {

constexpr std::string_view kDefaultModels[] = {"gpt-3.5-turbo", "gpt-4",          "gpt-4o",           "claude-3-sonnet",
                                               "claude-3-opus", "gemini-1.5-pro", "gemini-1.5-flash", "gemini-2.0-pro"};

constexpr bool AllLowerCaseAscii() {
  for (std::string_view name : kDefaultModels) {
    for (char c : name) {
      if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return false;
    }
  }
  return true;
}
static_assert(AllLowerCaseAscii(), "default model names are written lower-cased, in ASCII");

}  // namespace

// The names are written lower-cased: a name that is a member unchanged is
// also equal to a member once lower-cased, so one comparison of the
// lower-cased name covers both tests.
bool DefaultModels::IsDefaultModel(const LowerCasedName& modelLower) const {
  for (std::string_view name : kDefaultModels) {
    if (name == modelLower.view()) return true;
  }
  return false;
}

}  // namespace classifiers
