#include "formats/json_document.h"

#include <charconv>
#include <cmath>

#include "formats/json_lexer.h"

namespace formats {
namespace {

// Nesting deeper than this is refused rather than read by recursion.
constexpr int kMaxDepth = 64;

class DocumentReader {
 public:
  explicit DocumentReader(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    lexer_.Feed(text_, /*last=*/true);
  }

  base::Result<JsonValue> Read() {
    JsonValue value;
    lexer_.SkipBlanks();
    if (!readValue(value, 0)) return base::Result<JsonValue>::Failure(error_);
    lexer_.SkipBlanks();
    if (!lexer_.AtEnd()) {
      fail("text after the end of the document");
      return base::Result<JsonValue>::Failure(error_);
    }
    return value;
  }

 private:
  using Result = JsonLexer::Result;

  bool readValue(JsonValue& value, int depth) {
    value.position = position();
    if (lexer_.AtEnd()) return fail("the document ends where a value should be");
    switch (lexer_.Peek()) {
      case '{': return readObject(value, depth);
      case '[': return readArray(value, depth);
      case '"': value.kind = JsonValue::Kind::kString; return readString(value.text);
      case 't':
        value.kind = JsonValue::Kind::kBool;
        value.boolean = true;
        return readLiteral(value);
      case 'f': value.kind = JsonValue::Kind::kBool; return readLiteral(value);
      case 'n': value.kind = JsonValue::Kind::kNull; return readLiteral(value);
      default:
        if (lexer_.Peek() == '-' || (lexer_.Peek() >= '0' && lexer_.Peek() <= '9')) return readNumber(value);
        return fail("a value should begin here");
    }
  }

  bool readObject(JsonValue& value, int depth) {
    if (depth >= kMaxDepth) return fail("nested too deeply");
    value.kind = JsonValue::Kind::kObject;
    lexer_.Skip();  // {
    lexer_.SkipBlanks();
    if (lexer_.Consume('}')) return true;
    while (true) {
      lexer_.SkipBlanks();
      if (lexer_.AtEnd() || lexer_.Peek() != '"') return fail("a member name in double quotes should come here");
      const TextPosition namePosition = position();
      std::string name;
      if (!readString(name)) return false;
      if (value.Find(name) != nullptr) return fail("member \"" + name + "\" given twice", namePosition);
      lexer_.SkipBlanks();
      if (!lexer_.Consume(':')) return fail("':' should follow the member name");
      lexer_.SkipBlanks();
      value.names.push_back(std::move(name));
      value.items.emplace_back();
      if (!readValue(value.items.back(), depth + 1)) return false;
      lexer_.SkipBlanks();
      if (lexer_.Consume('}')) return true;
      if (!lexer_.Consume(',')) return fail("',' or '}' should come here");
    }
  }

  bool readArray(JsonValue& value, int depth) {
    if (depth >= kMaxDepth) return fail("nested too deeply");
    value.kind = JsonValue::Kind::kArray;
    lexer_.Skip();  // [
    lexer_.SkipBlanks();
    if (lexer_.Consume(']')) return true;
    while (true) {
      lexer_.SkipBlanks();
      value.items.emplace_back();
      if (!readValue(value.items.back(), depth + 1)) return false;
      lexer_.SkipBlanks();
      if (lexer_.Consume(']')) return true;
      if (!lexer_.Consume(',')) return fail("',' or ']' should come here");
    }
  }

  bool readString(std::string& out) {
    if (lexer_.ReadString(&out) == Result::kDone) return true;
    const JsonLexer::Fault& fault = lexer_.fault();
    // A sequence that is not UTF-8 is named where it begins, whatever byte
    // breaks it.
    if (fault.sequenceStart != SIZE_MAX) return fail("not UTF-8", positionOf(fault.sequenceStart));
    switch (fault.kind) {
      case JsonFault::kInvalidUtf8: return fail("not UTF-8", positionOf(fault.offset));
      case JsonFault::kControlCharacter:
        return fail("a control character inside a string must be escaped", positionOf(fault.offset));
      case JsonFault::kInvalidEscape: {
        // Named just after the byte that follows the backslash, whatever
        // that byte is.
        TextPosition after = positionOf(fault.offset);
        ++after.column;
        return fail("unknown escape", after);
      }
      case JsonFault::kBadHexDigit: return fail("four hexadecimal digits should follow \\u", positionOf(fault.offset));
      case JsonFault::kUnpairedHighSurrogate:
        return fail("a high surrogate must be followed by a low one", positionOf(fault.offset));
      case JsonFault::kLoneLowSurrogate: return fail("a low surrogate alone", positionOf(fault.offset));
      default: return fail("the text ends inside a string", positionOf(fault.offset));
    }
  }

  bool readNumber(JsonValue& value) {
    value.kind = JsonValue::Kind::kNumber;
    std::string_view text;
    if (lexer_.ReadNumber(&text) != Result::kDone) {
      const JsonLexer::Fault& fault = lexer_.fault();
      return fail(fault.kind == JsonFault::kDigitAfterMinus   ? "digits should come here"
                  : fault.kind == JsonFault::kDigitAfterPoint ? "digits should follow '.'"
                                                              : "digits should follow the exponent",
                  positionOf(fault.offset));
    }
    value.text.assign(text);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value.number);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value.number)) {
      return fail("a number out of range", value.position);
    }
    return true;
  }

  bool readLiteral(const JsonValue& value) {
    if (lexer_.ReadLiteral() != Result::kDone) return fail("a value should begin here", value.position);
    return true;
  }

  // The position of the byte at hand.
  TextPosition position() { return positionOf(lexer_.offset()); }

  // The position of the byte at `offset`, on the line at hand: columns count
  // characters, the bytes that begin one. Counted on from the last position
  // asked for, so that a long line costs its length once.
  TextPosition positionOf(size_t offset) {
    if (lexer_.lineStart() != countedLineStart_ || offset < counted_) {
      countedLineStart_ = counted_ = lexer_.lineStart();
      column_ = 1;
    }
    for (; counted_ < offset; ++counted_) {
      if ((static_cast<unsigned char>(text_[counted_]) & 0xC0) != 0x80) ++column_;
    }
    return {lexer_.line(), column_};
  }

  bool fail(std::string what) { return fail(std::move(what), position()); }
  bool fail(std::string what, TextPosition at) {
    error_ = DescribePosition(at) + ": " + what;
    return false;
  }

  std::string_view text_;  // after any byte order mark
  JsonLexer lexer_;
  size_t countedLineStart_ = 0;
  size_t counted_ = 0;
  uint32_t column_ = 1;
  std::string error_;
};

}  // namespace

std::string DescribePosition(TextPosition position) {
  return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

const JsonValue* JsonValue::Find(std::string_view name) const {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return &items[i];
  }
  return nullptr;
}

std::string_view JsonValue::KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "a boolean";
    case Kind::kNumber: return "a number";
    case Kind::kString: return "a string";
    case Kind::kArray: return "an array";
    case Kind::kObject: return "an object";
  }
  return "a value";
}

base::Result<JsonValue> ParseJsonDocument(std::string_view text) { return DocumentReader(text).Read(); }

}  // namespace formats
