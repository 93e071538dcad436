#include "formats/model_count.h"

#include <string>

#include <gtest/gtest.h>

namespace formats {
namespace {

// With a limit of 2 models: whether each text is found to hold more, read
// whole or growing a byte at a time. A list that fits must never be found
// over, however its text is cut; the text grows from too short to hold
// more, when it is not looked at, to long enough.
TEST(ModelCountLimitTest, CountsEndedModelsInEveryForm) {
  const struct {
    const char* name;
    std::string text;
    bool exceeded;
  } cases[] = {
      {"list: a third model begun", R"({"models":[{},{},{"id":"a"})", false},
      {"list: a fourth begun", R"({"models":[{},{},{"id":"a"},{)", true},
      {"list: brackets in strings and nested members",
       R"({"models":[{"id":"{},{},["},{"metadata":{"models":"[{},{}]"}})", false},
      {"array: an escaped quote does not end a string", R"([{"id":"\"},{},{},{"},{)", false},
      {"array: an escaped backslash does", R"([{"id":"\\"},{},{},{)", true},
      {"list: other arrays not counted", R"({"x":[{},{},{},{}],"models":[{},{)", false},
      {"array", "[{},{},{},{", true},
      {"array, after a byte order mark", "\xEF\xBB\xBF[{},{},{},{", true},
      {"a models array closed counts no more", "[{},{}]{},{},{},{", false},
      {"JSON Lines", "{\"id\":\"a\"}\n\n{\"id\":\"b\"}\n{\"id\":\"c\"}\n", true},
      {"JSON Lines: the last line not ended", "{\"id\":\"a\"}\n{\"id\":\"b\"}\n{\"id\":\"c\"}", false},
      {"identifiers", "a\n  \n\t b\nc\n", true},
      {"identifiers: comments and blanks are no models", "a\n# c\n  # d\n\n \t\nb\n", false},
      {"identifiers, after a byte order mark",
       "\xEF\xBB\xBF"
       "a\nb\nc\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelCountLimit whole(2);
    EXPECT_EQ(whole.Exceeded(c.text), c.exceeded);
    ModelCountLimit growing(2);
    bool exceeded = false;
    for (size_t i = 1; i <= c.text.size() && !exceeded; ++i)
      exceeded = growing.Exceeded(std::string_view(c.text).substr(0, i));
    EXPECT_EQ(exceeded, c.exceeded);
  }
}

}  // namespace
}  // namespace formats
