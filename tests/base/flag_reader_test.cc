/*
 * Checks how base::FlagReader splits an argument list into flags, operands and the mark that ends
 * the flags, and where a flag's value comes from. The reader is given only the arguments, so the
 * caller decides which flags take a value by calling Value() after Next() has returned the flag.
 * The table test plays such a caller through one helper, which turns a whole reading into lines of
 * text to compare; the last test calls the reader directly to ask twice for one flag.
 */
#include "base/flag_reader.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What a caller sees reading `args` when the flags named in `takesValue` ask
// for their value: one line per argument read, the value beside its flag.
std::vector<std::string> Read(const std::vector<std::string_view>& args, const std::set<std::string_view>& takesValue) {
  std::vector<std::string> seen;
  base::FlagReader reader(args);
  while (const std::optional<base::Argument> arg = reader.Next()) {
    const std::string text(arg->text);
    switch (arg->kind) {
      // Here continue goes on with the while loop, while break leaves only the switch, so just
      // flags reach the code below.
      case base::Argument::Kind::kOperand: seen.push_back("operand \"" + text + "\""); continue;
      case base::Argument::Kind::kEndOfFlags: seen.push_back("end " + text); continue;
      case base::Argument::Kind::kFlag: break;
    }
    // The spelling stops before the first "=": "--port=9000" gives "--port". Without one, find
    // returns npos and substr keeps the whole text.
    EXPECT_EQ(arg->spelling(), arg->text.substr(0, arg->text.find('='))) << text;
    std::string line = "flag " + std::string(arg->dashes) + " \"" + std::string(arg->name) + "\"";
    // Printed whether or not the value is asked for, so "-log=false" still shows what the caller
    // ignored.
    if (arg->inlineValue) line += " =\"" + std::string(*arg->inlineValue) + "\"";
    if (takesValue.count(arg->name) != 0) {
      // Has to come before the following Next(): in "-port 9000 x" this call takes "9000", which
      // would otherwise be read as an operand.
      const std::optional<std::string_view> value = reader.Value();
      // An empty value and a missing one stay apart: "-port=" gives value "", a final "-port"
      // gives "no value".
      line += value ? " value \"" + std::string(*value) + "\"" : " no value";
    }
    seen.push_back(line);
  }
  return seen;
}

TEST(FlagReaderTest, ArgumentsAndValues) {
  struct Case {
    const char* id;
    std::vector<std::string_view> args;
    // The complete reading in order, so a lost or extra argument fails the row. At most two dashes
    // are split off: "---log" becomes "--" and the name "-log".
    std::vector<std::string> seen;
  } cases[] = {
      {"nothing", {}, {}},
      {"one and two dashes", {"-log", "--log"}, {"flag - \"log\"", "flag -- \"log\""}},
      {"value as the next argument", {"-port", "9000", "x"}, {"flag - \"port\" value \"9000\"", "operand \"x\""}},
      {"value after equals, the next left alone",
       {"--port=9000", "x"},
       {"flag -- \"port\" =\"9000\" value \"9000\"", "operand \"x\""}},
      {"empty value after equals", {"-port="}, {"flag - \"port\" =\"\" value \"\""}},
      {"only the first equals splits", {"-port=b=c"}, {"flag - \"port\" =\"b=c\" value \"b=c\""}},
      {"equals on a flag without value", {"-log=false", "x"}, {"flag - \"log\" =\"false\"", "operand \"x\""}},
      {"missing value at the end", {"-log", "-port"}, {"flag - \"log\"", "flag - \"port\" no value"}},
      {"the next argument is the value whatever it looks like",
       {"-port", "-log", "-port", "--", "-port", "-"},
       {"flag - \"port\" value \"-log\"", "flag - \"port\" value \"--\"", "flag - \"port\" value \"-\""}},
      {"a double dash taken as a value does not end the flags",
       {"-port", "--", "-log"},
       {"flag - \"port\" value \"--\"", "flag - \"log\""}},
      {"double dash ends the flags",
       {"-log", "--", "-port", "9000", "--", "-"},
       {"flag - \"log\"", "end --", "operand \"-port\"", "operand \"9000\"", "operand \"--\"", "operand \"-\""}},
      {"operands among flags",
       {"a", "-log", "", "-", "b"},
       {"operand \"a\"", "flag - \"log\"", "operand \"\"", "operand \"-\"", "operand \"b\""}},
      {"repeated flags are read in order",
       {"-knowledge", "a", "--knowledge=b", "-knowledge", "a"},
       {"flag - \"knowledge\" value \"a\"", "flag -- \"knowledge\" =\"b\" value \"b\"",
        "flag - \"knowledge\" value \"a\""}},
      {"names the caller refuses",
       {"---log", "-=x", "--=", "---"},
       {"flag -- \"-log\"", "flag - \"\" =\"x\"", "flag -- \"\" =\"\"", "flag -- \"-\""}},
      {"names are taken as they are", {"-Port", "-l\nog"}, {"flag - \"Port\"", "flag - \"l\nog\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // "log" is not in the set, so an argument after "-log" must come back as an item of its own.
    EXPECT_EQ(Read(c.args, {"port", "knowledge"}), c.seen);
  }
}

// Two values for one flag: without "=" they are the next two arguments; with
// "=" the inline value answers every ask and the next argument stays unread.
TEST(FlagReaderTest, ValueAskedTwice) {
  const std::vector<std::string_view> separate = {"-diff", "old", "new", "x"};
  base::FlagReader reader(separate);
  ASSERT_TRUE(reader.Next().has_value());
  EXPECT_EQ(reader.Value(), "old");
  EXPECT_EQ(reader.Value(), "new");
  // Getting "x" here shows that the two asks took exactly two arguments.
  EXPECT_EQ(reader.Next()->text, "x");

  const std::vector<std::string_view> inlined = {"-diff=old", "new"};
  base::FlagReader inlineReader(inlined);
  ASSERT_TRUE(inlineReader.Next().has_value());
  EXPECT_EQ(inlineReader.Value(), "old");
  EXPECT_EQ(inlineReader.Value(), "old");
  const std::optional<base::Argument> next = inlineReader.Next();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->kind, base::Argument::Kind::kOperand);
  EXPECT_EQ(next->text, "new");
  EXPECT_FALSE(inlineReader.Next().has_value());
}

}  // namespace
