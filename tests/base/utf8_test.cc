#include "base/utf8.h"

#include <string>
#include <vector>

#include <google/protobuf/stubs/common.h>
#include <gtest/gtest.h>

namespace base {
namespace {

// Whether the validator takes `bytes` whole.
bool Validates(std::string_view bytes) {
  Utf8Validator validator;
  for (char byte : bytes) {
    if (!validator.Accept(static_cast<unsigned char>(byte))) return false;
  }
  return validator.complete();
}

TEST(Utf8Test, DecodesWellFormedSequencesAndRefusesTheRest) {
  const struct {
    const char* id;
    std::string bytes;
    uint32_t code;  // 0 when refused
    size_t length;
  } cases[] = {
      {"ASCII", "A", 'A', 1},
      {"two bytes", "\xC3\xA9", 0xE9, 2},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"only the first sequence", "\xC3\xA9z", 0xE9, 2},
      {"empty", "", 0, 0},
      {"a lone continuation byte", "\x80", 0, 0},
      {"overlong two bytes", "\xC0\x80", 0, 0},
      {"overlong three bytes", "\xE0\x80\x80", 0, 0},
      {"overlong four bytes", "\xF0\x80\x80\x80", 0, 0},
      {"a surrogate", "\xED\xA0\x80", 0, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"a lead byte no sequence has", "\xF5\x80\x80\x80", 0, 0},
      {"cut short", "\xE2\x82", 0, 0},
      {"a continuation that is none", "\xE2\x28\xA1", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Utf8Char decoded = DecodeUtf8(c.bytes);
    EXPECT_EQ(decoded.code, c.code);
    EXPECT_EQ(decoded.length, c.length);
  }
}

// The decoder, the byte-at-a-time validator and protobuf's own check agree
// on every sequence of up to two bytes, and on three- and four-byte ones
// whose later bytes sit at the edges of the continuation range.
TEST(Utf8Test, DecoderValidatorAndProtobufAgree) {
  const std::vector<unsigned char> edges = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  std::vector<std::string> sequences;
  for (int first = 0; first < 256; ++first) {
    sequences.push_back(std::string(1, static_cast<char>(first)));
    for (int second = 0; second < 256; ++second) {
      const std::string two{static_cast<char>(first), static_cast<char>(second)};
      sequences.push_back(two);
      if (first < 0xE0) continue;
      for (unsigned char third : edges) {
        sequences.push_back(two + static_cast<char>(third));
        if (first < 0xF0) continue;
        for (unsigned char fourth : edges)
          sequences.push_back(two + static_cast<char>(third) + static_cast<char>(fourth));
      }
    }
  }
  for (const std::string& bytes : sequences) {
    const bool protobuf =
        google::protobuf::internal::IsStructurallyValidUTF8(bytes.data(), static_cast<int>(bytes.size()));
    // A sequence DecodeUtf8 takes whole is one code point; protobuf checks
    // a text, which may hold several (ASCII pairs, for one).
    bool decoded = true;
    for (size_t at = 0; decoded && at < bytes.size();) {
      const size_t length = DecodeUtf8(std::string_view(bytes).substr(at)).length;
      decoded = length != 0;
      at += length;
    }
    ASSERT_EQ(decoded, protobuf) << testing::PrintToString(bytes);
    ASSERT_EQ(Validates(bytes), protobuf) << testing::PrintToString(bytes);
  }
}

TEST(Utf8Test, EveryCodePointEncodesAndDecodesBack) {
  std::string bytes;
  for (uint32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    bytes.clear();
    AppendUtf8(code, bytes);
    const Utf8Char decoded = DecodeUtf8(bytes);
    ASSERT_EQ(decoded.code, code);
    ASSERT_EQ(decoded.length, bytes.size()) << code;
    ASSERT_TRUE(Validates(bytes)) << code;
  }
}

}  // namespace
}  // namespace base
