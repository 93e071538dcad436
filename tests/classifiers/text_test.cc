#include "classifiers/text.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>

namespace classifiers {
namespace {

std::string Utf8(UChar32 c) {
  uint8_t bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

TEST(LowerCaseTest, MapsEveryLetterAndKeepsInvalidBytes) {
  const struct {
    const char* id;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"ascii", "GPT-4o-Mini_2024 /X", "gpt-4o-mini_2024 /x"},
      {"dotted capital I", "GEMİNİ", "gemini"},
      {"sigma, simple mapping only", "ΣΙΓΜΑΣ", "σιγμασ"},
      {"latin-1", "ÀÉÎÕÜ", "àéîõü"},
      {"kelvin sign", "16\u212A", "16k"},
      {"grows from two to three bytes", "\u023A", "\u2C65"},
      {"supplementary plane", "\U00010400", "\U00010428"},
      {"no lower-case form", "日本語 ß ǅ", "日本語 ß ǆ"},
      // Octal escapes where a letter follows: a hex escape would swallow it.
      {"stray continuation byte", "A\200B", "a\200b"},
      {"truncated sequence at the end", "X\xe2\x82", "x\xe2\x82"},
      {"lead byte before ascii", "\303A", "\303a"},
      {"encoded surrogate", "\xed\xa0\x80Q", "\xed\xa0\x80q"},
      {"overlong slash", "\xc0\xafZ", "\xc0\xafz"},
      {"nul byte", std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(LowerCase(c.in), c.out);
    EXPECT_EQ(LowerCased(c.in).view(), c.out);
    std::string appended = "Keep:";
    AppendLowerCase(c.in, appended);
    EXPECT_EQ(appended, "Keep:" + c.out);
  }
}

TEST(LowerCaseTest, LongTextLeavesTheInlineBuffer) {
  std::string in;
  std::string out;
  for (int i = 0; i < 300; ++i) {
    in += "AÄ\u023A";
    out += "aä\u2C65";
  }
  EXPECT_EQ(LowerCased(in).view(), out);
  EXPECT_EQ(LowerCase(in), out);
}

// The pair summary only lets a test skip the search when the needle cannot
// occur: every substring of a name must still be found, and others not.
TEST(LowerCasedNameTest, ContainsAgreesWithSearch) {
  const std::string names[] = {"claude-3-5-sonnet-20241022",
                               "GPT-4o-MINI",
                               "gemini-2.0-flash-lite",
                               "a",
                               "",
                               "Llama-3.2-11B-Vision-Instruct",
                               "ΣΙΓΜΑ-embed\xff",
                               "aaaaaaaaab"};
  const std::string others[] = {"gpt", "claude-4", "flash lite", "ba", "embedding", "o1", "zz"};
  for (const std::string& text : names) {
    SCOPED_TRACE(text);
    const LowerCasedName name(text);
    const std::string lowered = LowerCase(text);
    for (size_t start = 0; start <= lowered.size(); ++start) {
      for (size_t length = 0; start + length <= lowered.size(); ++length) {
        const std::string sub = lowered.substr(start, length);
        EXPECT_TRUE(name.Contains(Needle(sub))) << sub;
      }
    }
    for (const std::string& other : others) {
      EXPECT_EQ(name.Contains(Needle(other)), lowered.find(other) != std::string::npos) << other;
    }
  }
}

// The classifier lower-cases an identifier once and its steps reuse the
// result, which is sound only if lower-casing lower-cased text changes
// nothing. Checked for every code point.
TEST(LowerCaseTest, LowerCasingTwiceChangesNothing) {
  int changed = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    const std::string once = LowerCase(Utf8(c));
    if (LowerCase(once) != once && ++changed <= 5) ADD_FAILURE() << "U+" << std::hex << c;
  }
  EXPECT_EQ(changed, 0);
}

}  // namespace
}  // namespace classifiers
