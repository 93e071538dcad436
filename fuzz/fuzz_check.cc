/*
 * Ends a fuzz run with a message on stderr, and decides whether a text is JSON in one pass from
 * left to right. IsValidJson makes a reader for the one text, and readDocument descends through
 * the readers for values, objects, arrays, strings and numbers, which share a position that only
 * moves forward. A reader that refuses records a reason and returns false, and its callers return
 * false at once, so reason and position still describe the first failure when error() joins them.
 */
#include "fuzz/fuzz_check.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// The views need not end in a NUL, hence the explicit lengths. %.*s still stops at a NUL byte, so
// a detail holding one is printed only up to it.
void Fail(std::string_view what, std::string_view detail) {
  fprintf(stderr, "CHECK FAILED: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  abort();
}

namespace {

// A recursive-descent reader of the JSON grammar; it only accepts or rejects.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool readDocument() {
    skipSpace();
    if (!readValue(0)) return false;
    skipSpace();
    return pos_ == text_.size() || fail("text after the value");
  }

  // For "[1 2]" this gives "bad array separator at byte 3", the offset of the 2.
  std::string error() const { return error_ + " at byte " + std::to_string(pos_); }

 private:
  static constexpr int kMaxDepth = 256;

  // Returns false in every case, so that a reader can record its reason and refuse in one
  // statement.
  bool fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool atEnd() const { return pos_ >= text_.size(); }
  // The end of the text reads as '\0', which no branch of the grammar accepts, so callers can
  // compare without a bounds test. readString asks atEnd() first to report an unterminated string.
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  bool readLiteral(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("bad literal");
    pos_ += word.size();
    return true;
  }

  bool readValue(int depth) {
    // Bounds the recursion and with it the stack. The outermost value has depth 0, so 257 nested
    // arrays pass and the 258th is refused.
    if (depth > kMaxDepth) return fail("nested too deeply");
    switch (peek()) {
      case '{': return readObject(depth);
      case '[': return readArray(depth);
      case '"': return readString();
      case 't': return readLiteral("true");
      case 'f': return readLiteral("false");
      case 'n': return readLiteral("null");
      // Also takes the end of the text and stray characters, which readDigits then refuses: "[1,]"
      // fails here on the bracket with "digit expected".
      default: return readNumber();
    }
  }

  bool readObject(int depth) {
    ++pos_;  // '{'
    skipSpace();
    // The empty object is settled before the loop, so after a comma a key is required and {"a":1,}
    // is refused. Keys are not compared, so duplicates pass.
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (peek() != '"') return fail("object key is not a string");
      if (!readString()) return false;
      skipSpace();
      if (peek() != ':') return fail("no colon after key");
      ++pos_;
      skipSpace();
      if (!readValue(depth + 1)) return false;
      skipSpace();
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == '}') {
        ++pos_;
        return true;
      } else {
        return fail("bad object separator");
      }
    }
  }

  bool readArray(int depth) {
    ++pos_;  // '['
    skipSpace();
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (!readValue(depth + 1)) return false;
      skipSpace();
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == ']') {
        ++pos_;
        return true;
      } else {
        return fail("bad array separator");
      }
    }
  }

  bool readDigits() {
    const size_t start = pos_;
    while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start || fail("digit expected");
  }

  bool readNumber() {
    if (peek() == '-') ++pos_;
    // A leading zero is the whole integer part. In "01" the number ends after the 0, and the 1 is
    // refused by the caller as text after the value.
    if (peek() == '0') {
      ++pos_;
    } else if (!readDigits()) {
      return false;
    }
    if (peek() == '.') {
      ++pos_;
      if (!readDigits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!readDigits()) return false;
    }
    return true;
  }

  // Four hexadecimal digits after "\u".
  bool readHex(unsigned* value) {
    // Checked up front because the loop reads text_ directly. The digits 00e9 build up as 0, 0,
    // 14, 233.
    if (pos_ + 4 > text_.size()) return fail("short \\u escape");
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail("bad hex digit");
      }
      *value = *value * 16 + digit;
    }
    return true;
  }

  // One UTF-8 encoded code point outside the ASCII range, strictly: no
  // overlong forms, no surrogates, nothing above U+10FFFF.
  bool readUtf8() {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[i]); };
    const unsigned lead = byte(pos_);
    int length;
    unsigned codePoint;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so neither
    // can lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return fail("invalid UTF-8 lead byte");
    }
    if (pos_ + static_cast<size_t>(length) > text_.size()) return fail("truncated UTF-8");
    for (int i = 1; i < length; ++i) {
      const unsigned next = byte(pos_ + static_cast<size_t>(i));
      if ((next & 0xC0) != 0x80) return fail("invalid UTF-8 continuation");
      // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 41 = 233,
      // U+00E9.
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const unsigned smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // The lead byte alone does not rule out longer overlong forms: E0 9F BF decodes to 0x7FF,
    // which fits in two bytes.
    if (codePoint < smallest) return fail("overlong UTF-8");
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return fail("UTF-8 encoded surrogate");
    if (codePoint > 0x10FFFF) return fail("UTF-8 beyond U+10FFFF");
    // Moves only once the whole sequence is accepted, so an error points at its lead byte.
    pos_ += static_cast<size_t>(length);
    return true;
  }

  bool readString() {
    ++pos_;  // opening quote
    for (;;) {
      if (atEnd()) return fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("raw control character in string");
      if (c >= 0x80) {
        if (!readUtf8()) return false;
        continue;
      }
      ++pos_;
      if (c != '\\') continue;
      const char escaped = peek();
      // After a backslash that ends the text this steps one past the end; the default case refuses
      // before anything else is read.
      ++pos_;
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        case 'u': {
          unsigned unit;
          if (!readHex(&unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone low surrogate");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low;
            if (text_.substr(pos_, 2) != "\\u") return fail("high surrogate without low one");
            pos_ += 2;
            if (!readHex(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("high surrogate without low one");
          }
          break;
        }
        default: return fail("bad escape");
      }
    }
  }

  // Only a view: the caller's bytes must outlive the reader.
  const std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// *error is written only on refusal; after success it keeps what it held.
bool IsValidJson(std::string_view text, std::string* error) {
  JsonReader reader(text);
  if (reader.readDocument()) return true;
  *error = reader.error();
  return false;
}

}  // namespace fuzz
