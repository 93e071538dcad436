#include "classifiers/default_models.h"

#include <gtest/gtest.h>

#include "classifiers/classifier.h"

namespace classifiers {
namespace {

// Membership of the default set is by whole name in any letter case; the
// classifier's default test adds every name holding "latest".
TEST(DefaultModelsTest, WholeNamesInAnyLetterCaseAndLatestNames) {
  const struct {
    const char* name;
    bool member;
    bool isDefault;
  } cases[] = {
      {"gpt-4o", true, true},
      {"GPT-4O", true, true},
      {"Claude-3-Sonnet", true, true},
      {"Gemini-1.5-Flash", true, true},
      {"gemini-2.0-pro", true, true},
      {"GEMİNİ-1.5-PRO", true, true},  // "İ" lower-cases to "i".
      {"claude-3-opus-latest", false, true},
      {"chatgpt-4o-LATEST", false, true},
      {"gpt-4o-mini", false, false},
      {"gpt-4-0613", false, false},
      {"gpt-4o ", false, false},
      {" gpt-4o", false, false},
      {"gpt", false, false},
      {"", false, false},
  };
  const DefaultModels defaults;
  const auto classifier = NewModelClassifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LowerCasedName name(c.name);
    EXPECT_EQ(defaults.IsDefaultModel(name), c.member);
    EXPECT_EQ(classifier->IsDefaultModelName(name), c.isDefault);
  }
}

}  // namespace
}  // namespace classifiers
