/*
 * Covers three readings of the digits in a model name: ExtractVersionNumbers lists them as
 * integers, extractVersionVariant joins them as text behind a series, and GetStandardizedVersion
 * picks a single two-part version.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "classifiers/classifier.h"

namespace classifiers {
namespace {

TEST(VersionTest, ExtractVersionNumbers) {
  // Twenty digits exceed int64_t, whose maximum has nineteen. Such a run is dropped without
  // disturbing its neighbours, so "1-", the nines and "-2" give {1, 2}. Leading zeros do not count
  // as overflow.
  const std::string twentyNines(20, '9');
  const struct {
    std::string text;
    std::vector<int64_t> numbers;
  } cases[] = {
      {"gpt-3.5-turbo-16k", {3, 5, 16}},
      {"gpt-4o", {4}},
      {"gemini-2.0-flash-lite", {2, 0}},
      {"claude-instant", {}},
      {"", {}},
      {"model-007", {7}},
      {"x" + twentyNines, {}},
      {"1-" + twentyNines + "-2", {1, 2}},
      {"9223372036854775807", {std::numeric_limits<int64_t>::max()}},
      {"9223372036854775808", {}},
      {"0000000000000000000000042", {42}},
      {"-12+3", {12, 3}},
      {"v1\xff"
       "2",
       {1, 2}},         // an invalid byte separates runs
      {"٣-３-5", {5}},  // only ASCII digits count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExtractVersionNumbers(c.text), c.numbers);
  }
}

// Runs of digits and dots are joined with a dot, as written: "x-1-.5" has the runs "1" and ".5",
// hence "1..5", and "007" keeps its zeros. Twenty nines alone give an empty result, but with ".5"
// added the whole text appears.
TEST(VersionTest, VersionVariantFromDigitGroups) {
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
      {"llama-3.2-11b", "General", "General 3.2.11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractVersionVariant(c.name, c.series), c.variant);
  }
}

// Versions are found as substrings, in an order of their own: "model-14.5" gives "4.5", and
// "mix-2.0-and-3.5" gives "3.5" although 2.0 comes first.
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
    EXPECT_EQ(classifier->GetStandardizedVersion(c.name), c.version);
  }
}

}  // namespace
}  // namespace classifiers
