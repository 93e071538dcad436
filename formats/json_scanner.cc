#include "formats/json_scanner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace formats {
namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

std::string Describe(unsigned char c) {
  if (c == '\n') return "a line end";
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char hex[16];
  std::snprintf(hex, sizeof(hex), "byte 0x%02X", c);
  return hex;
}

// A name longer than "models" needs no more bytes to tell it apart.
constexpr size_t kKeyBytes = 8;

}  // namespace

bool JsonScanner::Scan(std::string_view piece) {
  if (!error_.empty()) return false;
  lexer_.Feed(piece, /*last=*/false);
  for (;;) {
    if (state_ == State::kString || state_ == State::kNumber || state_ == State::kLiteral) {
      const JsonLexer::Result read = readToken();
      if (read == JsonLexer::Result::kMore) return true;
      if (read == JsonLexer::Result::kFault) return false;
      continue;
    }
    if (!lexer_.SkipBlanks()) return true;
    if (!structure(static_cast<unsigned char>(lexer_.Peek()))) return false;
  }
}

bool JsonScanner::Finish() {
  if (!error_.empty()) return false;
  std::string_view number;
  if (state_ == State::kNumber && lexer_.FinishNumber(&number) && !endNumber(number, /*atEnd=*/true)) return false;
  if (state_ != State::kDone) return fail("the text ends before the JSON document is complete", SIZE_MAX);
  return true;
}

bool JsonScanner::fail(std::string what, size_t at) {
  // A byte's column counts it; the end's is that of the last byte.
  const size_t column = at == SIZE_MAX ? lexer_.offset() - lexer_.lineStart() : at - lexer_.lineStart() + 1;
  error_ = "line " + std::to_string(lexer_.line()) + ", column " + std::to_string(column) + ": " + what;
  return false;
}

bool JsonScanner::structure(unsigned char c) {
  switch (state_) {
    case State::kValue: return beginValue(c);
    case State::kFirstItem:
      if (c != ']') return beginValue(c);
      [[fallthrough]];
    case State::kAfterValue:
      if (state_ == State::kAfterValue && c == ',') {
        lexer_.Skip();
        state_ = open_.back() == '[' ? State::kValue : State::kMember;
        return true;
      }
      if (c == ']' || c == '}') {
        if (open_.back() != (c == ']' ? '[' : '{')) {
          return failHere(std::string("expected ',' or '") + (open_.back() == '[' ? ']' : '}') + "', found " +
                          Describe(c));
        }
        lexer_.Skip();
        if (open_.size() == modelsDepth_) modelsDepth_ = 0;
        open_.pop_back();
        return endValue();
      }
      return failHere(std::string("expected ',' or '") + (open_.back() == '[' ? ']' : '}') + "', found " + Describe(c));
    case State::kFirstMember:
      if (c == '}') {
        lexer_.Skip();
        open_.pop_back();
        return endValue();
      }
      [[fallthrough]];
    case State::kMember:
      if (c != '"') return failHere("expected a member name in double quotes, found " + Describe(c));
      state_ = State::kString;
      inKey_ = true;
      key_.clear();
      return true;
    case State::kColon:
      if (c != ':') return failHere("expected ':' after the member name, found " + Describe(c));
      lexer_.Skip();
      state_ = State::kValue;
      return true;
    case State::kDone: return failHere("unexpected " + Describe(c) + " after the end of the JSON document");
    default: return failHere("unexpected " + Describe(c));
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
      return failHere("models[" + std::to_string(modelLines_.size()) + "] is " + kind +
                      ", but a model must be an object, such as {\"id\":\"gpt-4o\"}");
    }
    modelLines_.push_back(lexer_.line());
    if (recordSpans_) spans_.push_back({lexer_.offset(), 0});
  }
  switch (c) {
    case '{':
      lexer_.Skip();
      open_.push_back('{');
      state_ = State::kFirstMember;
      return true;
    case '[':
      lexer_.Skip();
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
        return true;
      }
      return failHere("expected a value, found " + Describe(c));
  }
  state_ = State::kLiteral;
  return true;
}

JsonLexer::Result JsonScanner::readToken() {
  JsonLexer::Result read = JsonLexer::Result::kFault;
  std::string_view number;
  switch (state_) {
    case State::kString: {
      const bool keepKey = inKey_ && open_.size() == 1;
      // The name's bytes in this piece, after its opening quote.
      const char* from = lexer_.position() + (lexer_.inToken() ? 0 : 1);
      read = lexer_.ReadString(nullptr);
      if (keepKey && read != JsonLexer::Result::kFault) {
        const char* to = lexer_.position() - (read == JsonLexer::Result::kDone ? 1 : 0);
        key_.append(from, std::min(static_cast<size_t>(to - from), kKeyBytes - std::min(kKeyBytes, key_.size())));
      }
      break;
    }
    case State::kNumber: read = lexer_.ReadNumber(&number); break;
    case State::kLiteral: read = lexer_.ReadLiteral(); break;
    default: break;
  }
  if (read == JsonLexer::Result::kMore) return read;
  if (read == JsonLexer::Result::kFault) {
    lexFault();
    return read;
  }
  bool ended;
  if (state_ == State::kNumber) {
    ended = endNumber(number, /*atEnd=*/false);
  } else if (state_ == State::kString && inKey_) {
    if (open_.size() == 1) keyIsModels_ = key_ == "models";
    state_ = State::kColon;
    ended = true;
  } else {
    ended = endValue();
  }
  return ended ? JsonLexer::Result::kDone : JsonLexer::Result::kFault;
}

bool JsonScanner::lexFault() {
  const JsonLexer::Fault& fault = lexer_.fault();
  const auto c = static_cast<unsigned char>(*lexer_.position());
  switch (fault.kind) {
    case JsonFault::kControlCharacter:
      return fail("control character " + Describe(c) + " in a string (write it as an escape)", fault.offset);
    case JsonFault::kInvalidUtf8: return fail("invalid UTF-8 in a string", fault.offset);
    case JsonFault::kInvalidEscape:
      return fail("invalid escape '\\" + std::string(1, static_cast<char>(c)) + "' in a string", fault.offset);
    case JsonFault::kBadHexDigit:
      return fail("expected four hexadecimal digits after \\u, found " + Describe(c), fault.offset);
    case JsonFault::kDigitAfterMinus: return fail("expected a digit after '-', found " + Describe(c), fault.offset);
    case JsonFault::kDigitAfterPoint: return fail("expected a digit after '.', found " + Describe(c), fault.offset);
    case JsonFault::kDigitInExponent:
      return fail("expected a digit in the exponent, found " + Describe(c), fault.offset);
    case JsonFault::kLiteral:
      return fail("expected \"" + std::string(literal_) + "\", found " + Describe(c), fault.offset);
    default:
      // The faults of a string decoded, or of the text's end, which the
      // scanner does not ask for.
      return fail("the text ends before the JSON document is complete", SIZE_MAX);
  }
}

bool JsonScanner::endValue() {
  state_ = open_.empty() ? State::kDone : State::kAfterValue;
  // Models are objects or null, which end just before the byte at hand.
  if (recordSpans_ && modelsDepth_ != 0 && open_.size() == modelsDepth_) spans_.back().end = lexer_.offset();
  return true;
}

bool JsonScanner::endNumber(std::string_view text, bool atEnd) {
  numberText_.assign(text);
  if (std::isinf(std::strtod(numberText_.c_str(), nullptr))) {
    return fail("the number " + numberText_ + " is too large", atEnd ? SIZE_MAX : lexer_.offset());
  }
  return endValue();
}

}  // namespace formats
