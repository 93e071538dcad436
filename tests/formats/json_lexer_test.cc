#include "formats/json_lexer.h"

#include <string>

#include <gtest/gtest.h>

namespace formats {
namespace {

using Result = JsonLexer::Result;

// Reads the one token that `text` begins with, the text cut in two pieces
// at `cut` (none when cut == text.size()). "fault K@O" or the token's text
// (a number's) and the offset after it; a string is only checked.
std::string ReadToken(std::string_view text, size_t cut) {
  JsonLexer lexer;
  std::string_view number;
  auto read = [&] {
    const char first = text[0];
    if (first == '"') return lexer.ReadString(nullptr);
    if (first == 't' || first == 'f' || first == 'n') return lexer.ReadLiteral();
    return lexer.ReadNumber(&number);
  };
  Result result;
  if (cut == text.size()) {
    lexer.Feed(text, /*last=*/true);
    result = read();
  } else {
    lexer.Feed(text.substr(0, cut), /*last=*/false);
    result = read();
    if (result == Result::kMore) {
      lexer.Feed(text.substr(cut), /*last=*/true);
      result = read();
    }
  }
  if (result == Result::kFault) {
    return "fault " + std::to_string(static_cast<int>(lexer.fault().kind)) + "@" + std::to_string(lexer.fault().offset);
  }
  if (result == Result::kMore) return "more";
  return std::string(number) + " to " + std::to_string(lexer.offset());
}

// A token cut anywhere by the end of a piece reads as it does whole: the
// same end, number text and fault.
TEST(JsonLexerTest, ATokenCutAnywhereReadsAsWhole) {
  const char* texts[] = {
      "\"plain\",",
      "\"\\u00e9\\ud83d\\ude00\\n\\\"\\/\" ",
      "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",
      "-12.50e+30,",
      "0.5E-1]",
      "123456}",
      "true,",
      "null ",
      "\"a\\q\"",
      "\"\\u12G4\"",
      "\"\xE2\x82\x28\"",
      "\"ab\x01\"",
      "-x",
      "1.e5",
      "1e+",
      "fals ",
      "\"unended",
      "12",
  };
  for (const char* text : texts) {
    const std::string_view whole(text);
    const std::string expected = ReadToken(whole, whole.size());
    for (size_t cut = 1; cut < whole.size(); ++cut) {
      SCOPED_TRACE(std::string(text) + " cut at " + std::to_string(cut));
      EXPECT_EQ(ReadToken(whole, cut), expected);
    }
  }
}

// What each fault is and where: the byte at fault, or the end of the text.
TEST(JsonLexerTest, FaultsAreNamedAtTheirByte) {
  struct Case {
    std::string text;
    JsonFault kind;
    size_t offset;
    size_t sequenceStart;
  } cases[] = {
      {"\"a\x1F\"", JsonFault::kControlCharacter, 2, SIZE_MAX},
      {"\"\xC3\x0A\"", JsonFault::kControlCharacter, 2, 1},
      {"\"a\xC3\x28\"", JsonFault::kInvalidUtf8, 3, 2},
      {"\"\xC3\"", JsonFault::kInvalidUtf8, 2, 1},
      {"\"\xC0\xAF\"", JsonFault::kInvalidUtf8, 1, SIZE_MAX},
      {"\"\xE2\x82", JsonFault::kInvalidUtf8, 3, 1},
      {"\"\\x\"", JsonFault::kInvalidEscape, 2, SIZE_MAX},
      {"\"\\u00\"", JsonFault::kBadHexDigit, 5, SIZE_MAX},
      {"\"\\u00", JsonFault::kBadHexDigit, 5, SIZE_MAX},
      {"\"\\udc00\"", JsonFault::kLoneLowSurrogate, 7, SIZE_MAX},
      {"\"\\ud800\"", JsonFault::kUnpairedHighSurrogate, 7, SIZE_MAX},
      {"\"\\ud800\\n\"", JsonFault::kUnpairedHighSurrogate, 8, SIZE_MAX},
      {"\"\\ud800\\u0041\"", JsonFault::kUnpairedHighSurrogate, 13, SIZE_MAX},
      {"\"\\ud800\\u00G0\"", JsonFault::kUnpairedHighSurrogate, 11, SIZE_MAX},
      {"\"ab\\", JsonFault::kEndInString, 4, SIZE_MAX},
      {"-", JsonFault::kDigitAfterMinus, 1, SIZE_MAX},
      {"1.x", JsonFault::kDigitAfterPoint, 2, SIZE_MAX},
      {"1e-", JsonFault::kDigitInExponent, 3, SIZE_MAX},
      {"nul", JsonFault::kLiteral, 3, SIZE_MAX},
      {"trux", JsonFault::kLiteral, 3, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonLexer lexer;
    lexer.Feed(c.text, /*last=*/true);
    std::string decoded;
    std::string_view number;
    const char first = c.text[0];
    const Result result = first == '"'                   ? lexer.ReadString(&decoded)
                          : first == 't' || first == 'n' ? lexer.ReadLiteral()
                                                         : lexer.ReadNumber(&number);
    ASSERT_EQ(result, Result::kFault);
    EXPECT_EQ(lexer.fault().kind, c.kind);
    EXPECT_EQ(lexer.fault().offset, c.offset);
    EXPECT_EQ(lexer.fault().sequenceStart, c.sequenceStart);
  }
}

// Decoding joins surrogate pairs; checking alone leaves a lone surrogate be.
TEST(JsonLexerTest, StringsDecodeAndPositionsFollowTheLines) {
  JsonLexer lexer;
  const std::string text = " \n\t\"x\\u00e9\\ud83d\\ude00\\t\" \r\n  \"\\udc00\"";
  lexer.Feed(text, /*last=*/true);
  ASSERT_TRUE(lexer.SkipBlanks());
  std::string decoded;
  ASSERT_EQ(lexer.ReadString(&decoded), Result::kDone);
  EXPECT_EQ(decoded, "x\xC3\xA9\xF0\x9F\x98\x80\t");
  ASSERT_TRUE(lexer.SkipBlanks());
  EXPECT_EQ(lexer.line(), 3u);
  EXPECT_EQ(lexer.offset() - lexer.lineStart(), 2u);
  ASSERT_EQ(lexer.ReadString(nullptr), Result::kDone);
  EXPECT_EQ(lexer.token(), "\"\\udc00\"");
  EXPECT_FALSE(lexer.SkipBlanks());
}

}  // namespace
}  // namespace formats
