// The tokens of JSON text (RFC 8259, UTF-8): blanks, structural bytes,
// strings with their escapes, numbers and the three literals, with the
// offset and line of each. The one place where the JSON grammar below the
// structure is written: the fast model-list transcoder reads through it, and
// so does the structure reader (json_reader.h) under the streaming
// well-formedness check and the document reader; each words its faults in
// its own way.
//
// The caller looks at the byte at hand to choose what comes, then reads the
// token that the byte begins. Text may come in pieces: a token cut by the
// end of a piece reads on when the next piece is fed and the same Read call
// is made again.
#ifndef FORMATS_JSON_LEXER_H_
#define FORMATS_JSON_LEXER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace formats {

// What is wrong where a token could not be read.
enum class JsonFault : uint8_t {
  kControlCharacter,       // a raw byte below 0x20 in a string
  kInvalidUtf8,            // a byte that no well-formed UTF-8 sequence has there
  kInvalidEscape,          // a backslash followed by no escape letter
  kBadHexDigit,            // a \u without four hexadecimal digits
  kLoneLowSurrogate,       // a \u of a low surrogate with no high one before it
  kUnpairedHighSurrogate,  // a \u of a high surrogate with no low one after it
  kEndInString,            // the text ends inside a string
  kDigitAfterMinus,        // a number's "-" with no digit after it
  kDigitAfterPoint,        // a number's "." with no digit after it
  kDigitInExponent,        // a number's "e" with no digit in its exponent
  kLiteral,                // a "t", "f" or "n" that does not begin true, false, null
};

class JsonLexer {
 public:
  enum class Result : uint8_t {
    kDone,   // the token is read; the byte after it is at hand
    kMore,   // the piece ended inside the token: feed the next, read again
    kFault,  // fault() says what and where
  };

  struct Fault {
    JsonFault kind;
    size_t offset = 0;  // of the byte at fault, or the end of the text
    // Where the UTF-8 sequence at fault began, while one was open; else
    // SIZE_MAX.
    size_t sequenceStart = SIZE_MAX;
  };

  // Sets the next piece of the text, once the previous one is read to its
  // end; `last` when no piece follows it. The piece must stay alive while it
  // is read.
  void Feed(std::string_view piece, bool last) {
    base_ += static_cast<size_t>(at_ - begin_);
    begin_ = at_ = piece.data();
    end_ = piece.data() + piece.size();
    last_ = last;
  }

  // Passes blanks (space, tab, line end, carriage return). False when the
  // piece ends first.
  bool SkipBlanks() {
    while (at_ != end_) {
      const char c = *at_;
      if (c == '\n') {
        ++line_;
        lineStart_ = offset() + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return true;
      }
      ++at_;
    }
    return false;
  }

  // The piece at hand is the text's last.
  bool last() const { return last_; }
  // True when the piece has no byte left.
  bool AtEnd() const { return at_ == end_; }
  // The byte at hand; only when !AtEnd().
  char Peek() const { return *at_; }
  // Passes the byte at hand, a structural one (no line end).
  void Skip() { ++at_; }
  // Passes the byte at hand when it is `c`.
  bool Consume(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // Reads the string whose opening quote is at hand (or, after kMore, the
  // rest of it). With `decoded`, its value is written there, and an escaped
  // surrogate must be half of a pair; without, it is only checked, for
  // text whose pieces need not be kept.
  [[nodiscard]] Result ReadString(std::string* decoded) {
    // Most strings are plain bytes up to their closing quote: read here,
    // the rest below.
    if (token_ == Token::kNone) {
      const char* p = at_ + 1;
      while (p != end_ && kPlainStringByte[static_cast<unsigned char>(*p)]) ++p;
      if (p != end_ && *p == '"') {
        if (decoded != nullptr) decoded->assign(at_ + 1, static_cast<size_t>(p - at_ - 1));
        tokenBegin_ = at_;
        at_ = p + 1;
        return Result::kDone;
      }
    }
    return readString(decoded);
  }
  // Reads the number whose first byte is at hand. When done, `text` is its
  // text (kept by the lexer until the next token when it spans pieces).
  [[nodiscard]] Result ReadNumber(std::string_view* text);
  // Reads true, false or null, whose first byte is at hand.
  [[nodiscard]] Result ReadLiteral();

  // At the end of the text, after kMore: true when the cut token is a
  // number that may end there, which is then read (its text in `text`).
  bool FinishNumber(std::string_view* text);

  // A token is cut by the end of a piece (a Read call returned kMore).
  bool inToken() const { return token_ != Token::kNone; }

  // The last token's text, when it lay in one piece: from its first byte
  // to the byte at hand.
  std::string_view token() const { return std::string_view(tokenBegin_, static_cast<size_t>(at_ - tokenBegin_)); }
  // The byte at hand within the piece.
  const char* position() const { return at_; }

  // The offset of the byte at hand from the start of the text.
  size_t offset() const { return base_ + static_cast<size_t>(at_ - begin_); }
  // The line (from 1) of the byte at hand, and the offset where it begins.
  uint32_t line() const { return line_; }
  size_t lineStart() const { return lineStart_; }

  const Fault& fault() const { return fault_; }

 private:
  enum class Token : uint8_t { kNone, kString, kNumber, kLiteral };
  // Within a string: what the next byte must be.
  enum class Escape : uint8_t {
    kNone,
    kLetter,    // after a backslash
    kHex,       // a digit of \uXXXX
    kLowSlash,  // the backslash of the low surrogate after a high one
    kLowU,      // its "u"
    kLowHex,    // a digit of its four
  };

  // The bytes that stand for themselves in a string.
  static constexpr auto kPlainStringByte = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
  }();

  Result readString(std::string* decoded);
  Result fail(JsonFault kind, const char* at);
  Result failAtEnd(JsonFault kind) { return fail(kind, end_); }
  // Reads one byte of an escape; false with the fault set.
  bool escapeByte(const char*& p, std::string* decoded);

  const char* begin_ = nullptr;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  bool last_ = true;
  size_t base_ = 0;  // offset of begin_
  uint32_t line_ = 1;
  size_t lineStart_ = 0;

  // The token under way.
  Token token_ = Token::kNone;
  const char* tokenBegin_ = nullptr;
  Escape escape_ = Escape::kNone;
  int hexDigits_ = 0;
  uint32_t unit_ = 0;  // the \u value so far
  uint32_t high_ = 0;  // a high surrogate waiting for its low one
  base::Utf8Validator utf8_;
  size_t sequenceStart_ = 0;
  int numberPart_ = 0;
  std::string carry_;  // a number's text from earlier pieces
  std::string_view literal_;
  size_t literalAt_ = 0;

  Fault fault_{};
};

}  // namespace formats

#endif  // FORMATS_JSON_LEXER_H_
