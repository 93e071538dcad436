/*
 * Checks the JSON reader on two sides: the values it builds, each with the line and column where
 * it began, and the messages it gives for malformed text. A parse yields either a root value,
 * whose members are found by name and whose array items by index, or one error that starts with
 * its position. The knowledge loader's messages carry such positions too, so an exact column
 * matters here.
 */
#include "formats/json_document.h"

#include <gtest/gtest.h>

namespace formats {
namespace {

TEST(JsonDocumentTest, ReadsValuesWithTheirPositions) {
  // The text begins with a UTF-8 byte order mark, which must be skipped without counting as a
  // column. That is why the second array item, which starts at the eleventh character after the
  // mark, is expected at column 11.
  const auto parsed =
      ParseJsonDocument("\xEF\xBB\xBF{\"a\": [1, -2.5e1, true, null],\n \"b\": \"x\\u00e9\\ud83d\\ude00\"}");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const JsonValue& root = parsed.value();
  ASSERT_EQ(root.kind, JsonValue::Kind::kObject);
  const JsonValue* a = root.Find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 4u);
  EXPECT_EQ(a->items[1].number, -25);
  EXPECT_EQ(a->items[1].position.column, 11u);
  EXPECT_TRUE(a->items[2].boolean);
  EXPECT_EQ(a->items[3].kind, JsonValue::Kind::kNull);
  const JsonValue* b = root.Find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text, "x\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(b->position.line, 2u);
  // Counting starts again after the line break, and a string's position is that of its opening
  // quote.
  EXPECT_EQ(b->position.column, 7u);
}

// Messages are compared whole, position included. In "[01]", for example, the 0 is already a
// complete number, so the fault is the 1 at column 3, where a separator should stand.
TEST(JsonDocumentTest, RefusesFaultsWhereTheyAre) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "line 1, column 1: the document ends where a value should be"},
      {"{\"a\": 1,\n \"a\": 2}", "line 2, column 2: member \"a\" given twice"},
      {"[1, 2", "line 1, column 6: ',' or ']' should come here"},
      {"[01]", "line 1, column 3: ',' or ']' should come here"},
      {"{\"a\" 1}", "line 1, column 6: ':' should follow the member name"},
      {"\"\\x\"", "line 1, column 4: unknown escape"},
      {"\"\\ud800\"", "line 1, column 8: a high surrogate must be followed by a low one"},
      {"\"a\nb\"", "line 1, column 3: a control character inside a string must be escaped"},
      {"\"\xC0\x80\"", "line 1, column 2: not UTF-8"},
      // Columns count characters; a broken sequence is named where it
      // begins, and an escape just after the byte that follows its backslash.
      {"\"\xC3\xA9\\x\"", "line 1, column 5: unknown escape"},
      {"\"\\\x80\"", "line 1, column 4: unknown escape"},
      {"\"a\xC3\x01\"", "line 1, column 3: not UTF-8"},
      {"\"\xE2\x82\xAC\xC3\"", "line 1, column 3: not UTF-8"},
      {"1e999", "line 1, column 1: a number out of range"},
      {"[] x", "line 1, column 4: text after the end of the document"},
      {"tru", "line 1, column 1: a value should begin here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = ParseJsonDocument(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
  // These brackets are balanced and would be valid JSON, so the refusal comes from a limit on
  // nesting depth. Only the refusal is checked, not its wording.
  EXPECT_FALSE(ParseJsonDocument(std::string(100, '[') + std::string(100, ']')).ok());
}

}  // namespace
}  // namespace formats
