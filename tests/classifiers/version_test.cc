#include <gtest/gtest.h>

#include <string>

#include "classifiers/classifier.h"

namespace classifiers {
namespace {

TEST(VersionTest, ExtractVersionVariant) {
  const struct {
    std::string name;
    const char* series;
    const char* variant;
  } cases[] = {
      {"claude-3.5-sonnet", "Claude 3", "Claude 3 3.5"},
      {"gpt-3.5-turbo-16k", "GPT-3.5", "GPT-3.5 3.5.16"},
      {"claude-instant", "Claude 1", ""},
      {"gemini-2.0-flash-lite", "", " 2.0"},
      {"model-007-x", "S", "S 007"},
      {"x-1-.5", "S", "S 1..5"},
      {"a.b-3.", "S", "S ..3."},
      {"...", "S", ""},
      {std::string(20, '9'), "S", ""},
      {std::string(20, '9') + ".5", "S", "S 99999999999999999999.5"},
      {"1-" + std::string(20, '9') + "-2", "S", "S 1.99999999999999999999.2"},
      // A run is a version number only when it fits a signed 64-bit integer.
      {"9223372036854775807", "S", "S 9223372036854775807"},
      {"9223372036854775808", "S", ""},
      {"0000000000000000000000042", "S", "S 0000000000000000000000042"},
      {"v1\xff"
       "2",
       "S", "S 1.2"},          // an invalid byte separates runs
      {"٣-３-5", "S", "S 5"},  // only ASCII digits count
      {"llama-3.2-11b", "General", "General 3.2.11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractVersionVariant(c.name, c.series), c.variant);
  }
}

TEST(VersionTest, GetStandardizedVersion) {
  const struct {
    const char* name;
    const char* version;
  } cases[] = {
      {"gpt-4o-mini", "4.0"},
      {"GPT-4.5", "4.5"},
      {"GPT-4O", "4.0"},
      {"claude-3.7-opus", "3.7"},
      {"gpt-3.5-turbo-16k", "3.5"},
      {"claude-3.0", "3.0"},
      {"gemini-2.5-pro", "2.5"},
      {"gemini-2.0-flash-lite", "2.0"},
      {"gemini-1.5-pro", "1.5"},
      {"gemini-1.0-pro", "1.0"},
      {"mix-2.0-and-3.5", "3.5"},
      {"model-14.5", "4.5"},
      {"model-11.05", "1.0"},
      {"claude-3-5-sonnet", ""},
      {"model-3.1", ""},
      {"claude-3-opus", ""},
      {"gpt-4-turbo", ""},
      {"o1-mini", ""},
      {"", ""},
  };
  const auto classifier = NewModelClassifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifier->GetStandardizedVersion(LowerCasedName(c.name)), c.version);
  }
}

}  // namespace
}  // namespace classifiers
