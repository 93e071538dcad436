/*
 * Reads string, number and literal tokens byte by byte, so that a token cut by the end of a piece
 * can go on in the next. What has to outlive a piece is kept in members: the open token, the
 * escape state and UTF-8 validator for strings, the number part and carried text for numbers, the
 * count of matched letters for literals. A Read call that finds no token open starts one;
 * otherwise it picks up from those members. Results and faults both close the token, while `kMore`
 * leaves it open with `at_` at the end of the piece, from which `Feed` works out the next offset.
 */
#include "formats/json_lexer.h"

namespace formats {
namespace {

// Number parts: where a number may end, and where it may not yet.
enum NumberPart {
  kSign,  // after "-"
  kZero,  // a leading 0
  kIntegerDigits,
  kPoint,  // after "."
  kFraction,
  kExponentMark,  // after "e" or "E"
  kExponentSign,
  kExponentDigits,
};

// "12", "0", "1.5" and "1e5" may end; "-", "1." and "1e+" may not.
bool NumberMayEnd(int part) {
  return part == kZero || part == kIntegerDigits || part == kFraction || part == kExponentDigits;
}

// The fault of a number cut in `part`, one where it may not end.
JsonFault NumberFault(int part) {
  return part == kSign    ? JsonFault::kDigitAfterMinus
         : part == kPoint ? JsonFault::kDigitAfterPoint
                          : JsonFault::kDigitInExponent;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hexadecimal digit.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

JsonLexer::Result JsonLexer::fail(JsonFault kind, const char* at) {
  fault_.kind = kind;
  fault_.offset = base_ + static_cast<size_t>(at - begin_);
  // Must come before `token_` is reset below: the sequence start counts only while a string is
  // open and its UTF-8 sequence is unfinished.
  fault_.sequenceStart = token_ == Token::kString && !utf8_.complete() ? sequenceStart_ : SIZE_MAX;
  at_ = at;
  token_ = Token::kNone;
  return Result::kFault;
}

// Continues from `escape_` and `utf8_`, of which at most one is open at a time. `decoded` is
// cleared only when the string starts, so later pieces append to what earlier ones left there.
JsonLexer::Result JsonLexer::readString(std::string* decoded) {
  const char* p = at_;
  if (token_ == Token::kNone) {
    tokenBegin_ = p;
    ++p;  // the opening quote
    token_ = Token::kString;
    escape_ = Escape::kNone;
    utf8_ = {};
    if (decoded != nullptr) decoded->clear();
  }
  // The piece ends inside the string.
  auto cut = [&]() {
    // Every byte before `p` has been taken into the state, so none is read again after the next
    // `Feed`.
    at_ = p;
    if (!last_) return Result::kMore;
    if (!utf8_.complete()) return failAtEnd(JsonFault::kInvalidUtf8);
    switch (escape_) {
      case Escape::kHex: return failAtEnd(JsonFault::kBadHexDigit);
      case Escape::kLowSlash:
      case Escape::kLowU:
      case Escape::kLowHex: return failAtEnd(JsonFault::kUnpairedHighSurrogate);
      default: return failAtEnd(JsonFault::kEndInString);
    }
  };
  for (;;) {
    // Open escapes and sequences come before the plain run, so that the quote in `\"` is not taken
    // for the closing one.
    if (escape_ != Escape::kNone) {
      if (p == end_) return cut();
      if (!escapeByte(p, decoded)) return Result::kFault;
      continue;
    }
    if (!utf8_.complete()) {
      // The rest of a sequence begun in an earlier piece.
      const char* start = p;
      while (!utf8_.complete()) {
        if (p == end_) {
          // The bytes accepted so far go out now, since this piece may be gone when the rest is
          // read.
          if (decoded != nullptr) decoded->append(start, static_cast<size_t>(p - start));
          return cut();
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20) return fail(JsonFault::kControlCharacter, p);
        if (!utf8_.Accept(c)) return fail(JsonFault::kInvalidUtf8, p);
        ++p;
      }
      if (decoded != nullptr) decoded->append(start, static_cast<size_t>(p - start));
      continue;
    }
    // Most of a string is plain bytes, passed over in one run.
    const char* run = p;
    while (p != end_) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p;
    }
    if (decoded != nullptr) decoded->append(run, static_cast<size_t>(p - run));
    if (p == end_) return cut();
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      at_ = p + 1;
      token_ = Token::kNone;
      return Result::kDone;
    }
    if (c < 0x20) return fail(JsonFault::kControlCharacter, p);
    if (c == '\\') {
      escape_ = Escape::kLetter;
      ++p;
      continue;
    }
    // The lead byte of a sequence; its rest is read above.
    sequenceStart_ = base_ + static_cast<size_t>(p - begin_);
    if (!utf8_.Accept(c)) return fail(JsonFault::kInvalidUtf8, p);
    if (decoded != nullptr) decoded->push_back(static_cast<char>(c));
    ++p;
  }
}

// Takes the byte at `p`, which must not be the end, and moves `p` past it when it fits. The state
// left in `escape_` lets an escape be cut after any byte.
bool JsonLexer::escapeByte(const char*& p, std::string* decoded) {
  const auto c = static_cast<unsigned char>(*p);
  switch (escape_) {
    case Escape::kNone: break;
    case Escape::kLetter: {
      char value;
      switch (c) {
        case '"': value = '"'; break;
        case '\\': value = '\\'; break;
        case '/': value = '/'; break;
        case 'b': value = '\b'; break;
        case 'f': value = '\f'; break;
        case 'n': value = '\n'; break;
        case 'r': value = '\r'; break;
        case 't': value = '\t'; break;
        case 'u':
          escape_ = Escape::kHex;
          hexDigits_ = 0;
          unit_ = 0;
          ++p;
          return true;
        default: fail(JsonFault::kInvalidEscape, p); return false;
      }
      if (decoded != nullptr) decoded->push_back(value);
      escape_ = Escape::kNone;
      ++p;
      return true;
    }
    case Escape::kHex:
    case Escape::kLowHex: {
      const int digit = HexValue(c);
      if (digit < 0) {
        fail(escape_ == Escape::kHex ? JsonFault::kBadHexDigit : JsonFault::kUnpairedHighSurrogate, p);
        return false;
      }
      // Each digit shifts in four bits: for `00e9` the unit goes 0, 0, 0xe, 0xe9.
      unit_ = unit_ << 4 | static_cast<uint32_t>(digit);
      ++p;
      if (++hexDigits_ < 4) return true;
      if (decoded == nullptr) {
        // Only checked: a lone surrogate is left to whoever decodes.
        escape_ = Escape::kNone;
        return true;
      }
      if (escape_ == Escape::kLowHex) {
        // The range can be judged only once all four digits are in, so `p` is already past them
        // when this fails.
        if (unit_ < 0xDC00 || unit_ > 0xDFFF) {
          fail(JsonFault::kUnpairedHighSurrogate, p);
          return false;
        }
        base::AppendUtf8(0x10000 + ((high_ - 0xD800) << 10) + (unit_ - 0xDC00), *decoded);
        escape_ = Escape::kNone;
        return true;
      }
      if (unit_ >= 0xDC00 && unit_ <= 0xDFFF) {
        fail(JsonFault::kLoneLowSurrogate, p);
        return false;
      }
      if (unit_ >= 0xD800 && unit_ <= 0xDBFF) {
        // Nothing is written yet; the high half waits in `high_` while `unit_` is reused for the
        // low one.
        high_ = unit_;
        escape_ = Escape::kLowSlash;
        return true;
      }
      base::AppendUtf8(unit_, *decoded);
      escape_ = Escape::kNone;
      return true;
    }
    case Escape::kLowSlash:
    case Escape::kLowU:
      if (c != (escape_ == Escape::kLowSlash ? '\\' : 'u')) {
        fail(JsonFault::kUnpairedHighSurrogate, p);
        return false;
      }
      ++p;
      if (escape_ == Escape::kLowU) {
        hexDigits_ = 0;
        unit_ = 0;
      }
      escape_ = escape_ == Escape::kLowSlash ? Escape::kLowU : Escape::kLowHex;
      return true;
  }
  return true;
}

// Steps through the number parts, one case for each place in the grammar. The byte that ends the
// number is left at hand for the caller.
JsonLexer::Result JsonLexer::ReadNumber(std::string_view* text) {
  const char* p = at_;
  tokenBegin_ = p;
  int part = numberPart_;
  if (token_ == Token::kNone) {
    token_ = Token::kNumber;
    carry_.clear();
    const auto c = static_cast<unsigned char>(*p++);
    // A leading 0 gets its own part because no digit may follow it: "01" reads as the number "0",
    // with "1" left at hand.
    part = c == '-' ? kSign : c == '0' ? kZero : kIntegerDigits;
  }
  auto digits = [&] {
    while (p != end_ && IsDigit(static_cast<unsigned char>(*p))) ++p;
  };
  for (bool more = true; more && p != end_;) {
    const auto c = static_cast<unsigned char>(*p);
    switch (part) {
      case kSign:
        if (!IsDigit(c)) return fail(JsonFault::kDigitAfterMinus, p);
        part = c == '0' ? kZero : kIntegerDigits;
        ++p;
        continue;
      case kIntegerDigits:
        if (IsDigit(c)) {
          digits();
          continue;
        }
        // After integer digits the same may follow as after a lone 0: a point, an exponent or the
        // end.
        [[fallthrough]];
      case kZero:
        if (c == '.') {
          part = kPoint;
        } else if (c == 'e' || c == 'E') {
          part = kExponentMark;
        } else {
          more = false;  // `c` follows the number
          continue;
        }
        ++p;
        continue;
      case kPoint:
        if (!IsDigit(c)) return fail(JsonFault::kDigitAfterPoint, p);
        part = kFraction;
        // `p` still stands on the digit just checked, so this run takes it too.
        digits();
        continue;
      case kFraction:
        if (IsDigit(c)) {
          digits();
        } else if (c == 'e' || c == 'E') {
          part = kExponentMark;
          ++p;
        } else {
          more = false;
        }
        continue;
      case kExponentMark:
        if (c == '+' || c == '-') {
          part = kExponentSign;
          ++p;
          continue;
        }
        // The sign is optional, so a digit may come straight after the "e".
        [[fallthrough]];
      case kExponentSign:
        if (!IsDigit(c)) return fail(JsonFault::kDigitInExponent, p);
        part = kExponentDigits;
        digits();
        continue;
      default:  // kExponentDigits
        if (IsDigit(c)) {
          digits();
        } else {
          more = false;
        }
        continue;
    }
  }
  numberPart_ = part;
  // Even a number that looks whole may go on in the next piece: "12" then ".5" is 12.5, so only
  // the last piece settles it.
  if (p == end_) {
    if (!last_) {
      carry_.append(tokenBegin_, static_cast<size_t>(p - tokenBegin_));
      at_ = p;
      return Result::kMore;
    }
    if (!NumberMayEnd(part)) return failAtEnd(NumberFault(part));
  }
  at_ = p;
  token_ = Token::kNone;
  if (carry_.empty()) {
    *text = std::string_view(tokenBegin_, static_cast<size_t>(p - tokenBegin_));
  } else {
    // Adds this piece's share, which is empty when the number ended exactly at the cut.
    carry_.append(tokenBegin_, static_cast<size_t>(p - tokenBegin_));
    *text = carry_;
  }
  return Result::kDone;
}

// `carry_` already holds the whole number, as `ReadNumber` adds the piece's bytes before it
// returns `kMore`. When this gives false, the token stays as it was.
bool JsonLexer::FinishNumber(std::string_view* text) {
  if (token_ != Token::kNumber || !NumberMayEnd(numberPart_)) return false;
  token_ = Token::kNone;
  *text = carry_;
  return true;
}

JsonLexer::Result JsonLexer::ReadLiteral() {
  const char* p = at_;
  if (token_ == Token::kNone) {
    tokenBegin_ = p;
    token_ = Token::kLiteral;
    // Any first byte but "t" or "f" is taken for the start of null, so the caller must have looked
    // at it first.
    literal_ = *p == 't' ? "true" : *p == 'f' ? "false" : "null";
    literalAt_ = 1;
    ++p;
  }
  // `literalAt_` lasts across pieces: "tr" then "ue" goes on at index 2. What follows the last
  // letter is not looked at here.
  for (; literalAt_ < literal_.size(); ++literalAt_, ++p) {
    if (p == end_) {
      at_ = p;
      return last_ ? failAtEnd(JsonFault::kLiteral) : Result::kMore;
    }
    if (*p != literal_[literalAt_]) return fail(JsonFault::kLiteral, p);
  }
  at_ = p;
  token_ = Token::kNone;
  return Result::kDone;
}

}  // namespace formats
