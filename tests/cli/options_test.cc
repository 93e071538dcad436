/*
 * Feeds argument lists, without a program name, to ParseOptions. One table holds accepted lines
 * with the options they must yield, the other holds rejected lines with the message they must
 * produce.
 */
#include "cli/options.h"

#include <string>
#include <vector>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

namespace cli {
namespace {

using Args = std::vector<std::string_view>;

// A lone "-" is an input name, and after "--" even "-odd-name" is one. Where --criteria meets
// shorthands, whole fields are replaced: the properties family and provider give way to type alone
// and 100 gives way to 8000, while hierarchical, which no shorthand names, stays true.
TEST(OptionsTest, CommandLinesAndWhatTheyAskFor) {
  struct Case {
    Args args;
    const char* criteria;  // text format; null when no criteria option is given
    Format format;
    const char* input;
    // These two have defaults so that rows asking for neither can leave them out.
    bool help = false;
    bool version = false;
  } cases[] = {
      {{}, nullptr, Format::kJson, "-"},
      {{"--format", "tree", "models.json"}, nullptr, Format::kTree, "models.json"},
      {{"--format=ids", "-"}, nullptr, Format::kIds, "-"},
      {{"--log", "--timings", "--ignore-unknown-fields"}, nullptr, Format::kJson, "-"},
      {{"--", "-odd-name"}, nullptr, Format::kJson, "-odd-name"},
      {{"-h"}, nullptr, Format::kJson, "-", true},
      {{"list.txt", "--help"}, nullptr, Format::kJson, "list.txt", true},
      {{"--version", "list.txt"}, nullptr, Format::kJson, "list.txt", false, true},
      {{"--group-by", "provider,type"}, R"pb(properties: "provider" properties: "type")pb", Format::kJson, "-"},
      {{"--group-by=capability"}, R"pb(properties: "capability")pb", Format::kJson, "-"},
      {{"--min-context", "8000"}, "min_context_size: 8000", Format::kJson, "-"},
      {{"--min-context=0"}, "min_context_size: 0", Format::kJson, "-"},
      // Repeated, --group-by adds to the properties named before.
      {{"--group-by", "provider", "--group-by=type,context_window"},
       R"pb(properties: "provider" properties: "type" properties: "context_window")pb",
       Format::kJson,
       "-"},
      {{"--experimental", "--deprecated"}, "include_experimental: true include_deprecated: true", Format::kJson, "-"},
      {{"--criteria", "{}"}, "", Format::kJson, "-"},
      // The shorthands replace the fields of --criteria, wherever they stand.
      {{"--group-by", "type", "--criteria",
        R"({"properties":["family","provider"],"minContextSize":100,"hierarchical":true})", "--min-context", "8000"},
       R"pb(properties: "type" min_context_size: 8000 hierarchical: true)pb",
       Format::kJson,
       "-"},
      {{"--experimental", "--criteria", R"({"includeExperimental":false,"include_deprecated":true})"},
       "include_experimental: true include_deprecated: true",
       Format::kJson,
       "-"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (std::string_view arg : c.args) trace.append(arg).push_back(' ');
    SCOPED_TRACE(trace);
    const base::Result<Options> parsed = ParseOptions(c.args);
    // An ASSERT, since value() is read next and there is none after an error.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const Options& options = parsed.value();
    EXPECT_EQ(options.format, c.format);
    EXPECT_EQ(options.input, c.input);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
    // Absent criteria and empty criteria are different results: no option at all gives none, while
    // "--criteria {}" gives a message with no field set, written "" in the table. The ASSERT also
    // guards the dereference below.
    ASSERT_EQ(options.criteria.has_value(), c.criteria != nullptr);
    if (c.criteria != nullptr) {
      modelservice::ClassificationCriteria expected;
      ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.criteria, &expected));
      // Equals, unlike Equivalent, tells an unset field from one set to its default wherever the
      // field tracks presence.
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*options.criteria, expected))
          << options.criteria->ShortDebugString();
    }
  }
}

// An option without a value differs from one with an empty value: "--format" alone needs a value,
// but "--group-by=" has one and fails for its empty property name. Property names are
// case-sensitive, so "Provider" is unknown. 99999999999 does not fit in 32 bits and is refused
// with the same message as "8k".
TEST(OptionsTest, BadUsageSaysWhat) {
  struct Case {
    Args args;
    // Only the beginning of the message, so that the wording of the JSON parser can stay out of
    // the table, as in the row that expects just "--criteria: ".
    const char* error;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"--format", "xml"}, "--format: \"xml\" is none of json, tree, ids"},
      {{"--format"}, "--format needs a value"},
      {{"--experimental=yes"}, "--experimental takes no value"},
      {{"--version=1"}, "--version takes no value"},
      {{"--min-context", "8k"}, "--min-context: \"8k\" is not a whole number of tokens"},
      {{"--min-context", "99999999999"}, "--min-context: \"99999999999\" is not a whole number of tokens"},
      {{"--group-by", "provider,,type"}, "--group-by: empty property name in \"provider,,type\""},
      {{"--group-by="}, "--group-by: empty property name in \"\""},
      {{"--group-by", "provider,colour"}, "--group-by: unknown property \"colour\""},
      {{"--group-by", "Provider"}, "--group-by: unknown property \"Provider\""},
      {{"--min-context=-5"}, "--min-context: \"-5\" is not a whole number of tokens, 0 or more"},
      {{"--ignore-unknown-fields=1"}, "--ignore-unknown-fields takes no value"},
      {{"--criteria", "{\"properties\":"}, "--criteria: "},
      {{"--criteria", "{\"groupBy\":[]}"}, "--criteria: groupBy: Cannot find field."},
      {{"a.json", "b.json"}, "one input at most, not 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const base::Result<Options> parsed = ParseOptions(c.args);
    ASSERT_FALSE(parsed.ok());
    // substr stops at the end of a message shorter than the expected text, which then compares as
    // different. The full message is printed on a mismatch.
    EXPECT_EQ(parsed.error().substr(0, std::string_view(c.error).size()), c.error) << parsed.error();
  }
}

}  // namespace
}  // namespace cli
