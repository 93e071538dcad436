#include "formats/json_scanner.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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

bool NumberMayEnd(int part) {
  return part == kZero || part == kIntegerDigits || part == kFraction || part == kExponentDigits;
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string Describe(unsigned char c) {
  if (c == '\n') return "a line end";
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char hex[16];
  std::snprintf(hex, sizeof(hex), "byte 0x%02X", c);
  return hex;
}

}  // namespace

bool JsonScanner::Scan(std::string_view piece) {
  if (!error_.empty()) return false;
  for (char byte : piece) {
    const auto c = static_cast<unsigned char>(byte);
    ++column_;
    if (!step(c)) return false;
    if (c == '\n') {
      ++line_;
      column_ = 0;
    }
    ++offset_;
  }
  return true;
}

bool JsonScanner::Finish() {
  if (!error_.empty()) return false;
  if (state_ == State::kNumber && NumberMayEnd(number_) && !endNumber()) return false;
  if (state_ != State::kDone) return fail("the text ends before the JSON document is complete");
  return true;
}

bool JsonScanner::fail(std::string what) {
  error_ = "line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": " + what;
  return false;
}

bool JsonScanner::step(unsigned char c) {
  switch (state_) {
    case State::kString: return stringByte(c);
    case State::kNumber: {
      bool consumed = false;
      if (!numberByte(c, &consumed)) return false;
      return consumed || step(c);
    }
    case State::kLiteral:
      if (c != static_cast<unsigned char>(literal_[literalAt_])) {
        return fail("expected \"" + std::string(literal_) + "\", found " + Describe(c));
      }
      if (++literalAt_ == literal_.size()) return endValue();
      return true;
    default: break;
  }
  if (IsBlank(c)) return true;
  switch (state_) {
    case State::kValue: return beginValue(c);
    case State::kFirstItem:
      if (c != ']') return beginValue(c);
      [[fallthrough]];
    case State::kAfterValue:
      if (state_ == State::kAfterValue && c == ',') {
        state_ = open_.back() == '[' ? State::kValue : State::kMember;
        return true;
      }
      if (c == ']' || c == '}') {
        if (open_.back() != (c == ']' ? '[' : '{')) {
          return fail(std::string("expected ',' or '") + (open_.back() == '[' ? ']' : '}') + "', found " + Describe(c));
        }
        if (open_.size() == modelsDepth_) modelsDepth_ = 0;
        open_.pop_back();
        return endValue();
      }
      return fail(std::string("expected ',' or '") + (open_.back() == '[' ? ']' : '}') + "', found " + Describe(c));
    case State::kFirstMember:
      if (c == '}') {
        open_.pop_back();
        return endValue();
      }
      [[fallthrough]];
    case State::kMember:
      if (c != '"') return fail("expected a member name in double quotes, found " + Describe(c));
      state_ = State::kString;
      inKey_ = true;
      key_.clear();
      return true;
    case State::kColon:
      if (c != ':') return fail("expected ':' after the member name, found " + Describe(c));
      state_ = State::kValue;
      return true;
    case State::kDone: return fail("unexpected " + Describe(c) + " after the end of the JSON document");
    default: return fail("unexpected " + Describe(c));
  }
}

bool JsonScanner::beginValue(unsigned char c) {
  if (modelsDepth_ != 0 && open_.size() == modelsDepth_) {
    // A null is no model, and protobuf's parser skips it; any other value
    // that is no object is a model written wrongly, such as its identifier
    // alone.
    const char* kind = c == '"'                 ? "a string"
                       : c == '['               ? "an array"
                       : c == 't' || c == 'f'   ? "a boolean"
                       : c == '-' || IsDigit(c) ? "a number"
                                                : nullptr;
    if (kind != nullptr) {
      return fail("models[" + std::to_string(modelLines_.size()) + "] is " + kind +
                  ", but a model must be an object, such as {\"id\":\"gpt-4o\"}");
    }
    modelLines_.push_back(line_);
    if (recordSpans_) spans_.push_back({offset_, 0});
  }
  switch (c) {
    case '{':
      open_.push_back('{');
      state_ = State::kFirstMember;
      return true;
    case '[':
      open_.push_back('[');
      if ((where_ == ModelsAt::kTopArray && open_.size() == 1) ||
          (where_ == ModelsAt::kModelsMember && open_.size() == 2 && keyIsModels_)) {
        modelsDepth_ = open_.size();
      }
      state_ = State::kFirstItem;
      return true;
    case '"':
      state_ = State::kString;
      inKey_ = false;
      return true;
    case 't': literal_ = "true"; break;
    case 'f': literal_ = "false"; break;
    case 'n': literal_ = "null"; break;
    default:
      if (c == '-' || IsDigit(c)) {
        state_ = State::kNumber;
        numberText_.assign(1, static_cast<char>(c));
        number_ = c == '-' ? kSign : c == '0' ? kZero : kIntegerDigits;
        return true;
      }
      return fail("expected a value, found " + Describe(c));
  }
  state_ = State::kLiteral;
  literalAt_ = 1;
  return true;
}

bool JsonScanner::endValue() {
  state_ = open_.empty() ? State::kDone : State::kAfterValue;
  // Models are objects or null, whose last byte is the one being scanned.
  if (recordSpans_ && modelsDepth_ != 0 && open_.size() == modelsDepth_) spans_.back().end = offset_ + 1;
  return true;
}

bool JsonScanner::stringByte(unsigned char c) {
  if (escape_ == 1) {
    if (c == 'u') {
      escape_ = 2;
      return true;
    }
    escape_ = 0;
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') return true;
    return fail("invalid escape '\\" + std::string(1, static_cast<char>(c)) + "' in a string");
  }
  if (escape_ >= 2) {
    if (!IsHex(c)) return fail("expected four hexadecimal digits after \\u, found " + Describe(c));
    escape_ = escape_ == 5 ? 0 : escape_ + 1;
    return true;
  }
  if (c == '"') {
    if (!utf8_.complete()) return fail("invalid UTF-8 in a string");
    if (!inKey_) return endValue();
    if (open_.size() == 1) keyIsModels_ = key_ == "models";
    state_ = State::kColon;
    return true;
  }
  if (c < 0x20) return fail("control character " + Describe(c) + " in a string (write it as an escape)");
  if (!utf8_.Accept(c)) return fail("invalid UTF-8 in a string");
  if (c == '\\') escape_ = 1;
  // A name longer than "models" needs no more bytes to tell it apart.
  if (inKey_ && open_.size() == 1 && key_.size() < 8) key_.push_back(static_cast<char>(c));
  return true;
}

bool JsonScanner::endNumber() {
  if (std::isinf(std::strtod(numberText_.c_str(), nullptr))) return fail("the number " + numberText_ + " is too large");
  return endValue();
}

bool JsonScanner::numberByte(unsigned char c, bool* consumed) {
  *consumed = true;
  numberText_.push_back(static_cast<char>(c));
  switch (number_) {
    case kSign:
      if (IsDigit(c)) {
        number_ = c == '0' ? kZero : kIntegerDigits;
        return true;
      }
      return fail("expected a digit after '-', found " + Describe(c));
    case kIntegerDigits:
      if (IsDigit(c)) return true;
      [[fallthrough]];
    case kZero:
      if (c == '.') {
        number_ = kPoint;
        return true;
      }
      if (c == 'e' || c == 'E') {
        number_ = kExponentMark;
        return true;
      }
      break;
    case kPoint:
      if (!IsDigit(c)) return fail("expected a digit after '.', found " + Describe(c));
      number_ = kFraction;
      return true;
    case kFraction:
      if (IsDigit(c)) return true;
      if (c == 'e' || c == 'E') {
        number_ = kExponentMark;
        return true;
      }
      break;
    case kExponentMark:
      if (c == '+' || c == '-') {
        number_ = kExponentSign;
        return true;
      }
      [[fallthrough]];
    case kExponentSign:
      if (!IsDigit(c)) return fail("expected a digit in the exponent, found " + Describe(c));
      number_ = kExponentDigits;
      return true;
    case kExponentDigits:
      if (IsDigit(c)) return true;
      break;
  }
  // The number ended before `c`, which belongs to what follows.
  numberText_.pop_back();
  *consumed = false;
  return endNumber();
}

}  // namespace formats
