/*
 * Builds a tree of JsonValue nodes from a JSON text, each node with the line and column where it
 * begins. DocumentReader feeds the whole text to a JsonReader and pulls events from it in a loop:
 * one event announces a value and creates its node, the next fills the node in. A stack of open
 * containers takes the place of recursion. The first fault ends the reading, and its message, with
 * the position in front, is returned as the failure.
 */
#include "formats/json_document.h"

#include <charconv>
#include <cmath>

#include "formats/json_reader.h"

namespace formats {
namespace {

// Nesting deeper than this is refused rather than read by recursion.
constexpr size_t kMaxDepth = 64;

// Reads one document once: Read uses up the events of reader_, and the constructor has already fed
// it everything.
class DocumentReader {
 public:
  explicit DocumentReader(std::string_view text) : text_(text) {
    // The byte order mark goes before the text is fed, so that the reader's offsets index text_
    // directly and the first character is column 1.
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    reader_.Feed(text_, /*last=*/true);
  }

  base::Result<JsonValue> Read() {
    JsonValue root;
    // The objects and arrays open around the value at hand, and that value.
    std::vector<JsonValue*> open;
    // Set by kValueAhead and filled in by the event after it. After a container closes it still
    // points at an inner value, until the next kValueAhead moves it.
    JsonValue* value = nullptr;
    std::string name;
    for (;;) {
      switch (reader_.Next()) {
        case Event::kValueAhead: {
          if (open.empty()) {
            value = &root;
          } else {
            // Growing items may move its elements, yet the pointers in `open` hold: each open
            // container is the last item of its parent, and the parent gets no new item until that
            // container is closed and popped.
            JsonValue& container = *open.back();
            // The name goes in along with the item, so that names[i] belongs to items[i], as Find
            // requires. Arrays have no names.
            if (container.kind == JsonValue::Kind::kObject) container.names.push_back(std::move(name));
            value = &container.items.emplace_back();
          }
          // Taken while the lexer stands at the value's first byte. Faults found once the value
          // has been read are reported at this place.
          value->position = position();
          // The limit is on containers: with 64 open, a number or string is still accepted, but
          // another bracket is refused.
          const char c = reader_.lexer().Peek();
          // Nesting deeper than this is refused rather than kept.
          if ((c == '{' || c == '[') && open.size() >= kMaxDepth) return failure("nested too deeply");
          break;
        }
        case Event::kBeginObject:
          value->kind = JsonValue::Kind::kObject;
          open.push_back(value);
          break;
        case Event::kBeginArray:
          value->kind = JsonValue::Kind::kArray;
          open.push_back(value);
          break;
        case Event::kEndObject:
        case Event::kEndArray: open.pop_back(); break;
        case Event::kName:
          // A repeated name is an error instead of replacing the earlier value. The lexer is past
          // the name by now, so the position comes from the token's offset.
          if (open.back()->Find(reader_.name()) != nullptr) {
            fail("member \"" + std::string(reader_.name()) + "\" given twice", positionOf(reader_.tokenOffset()));
            return base::Result<JsonValue>::Failure(error_);
          }
          name.assign(reader_.name());
          break;
        case Event::kString:
          value->kind = JsonValue::Kind::kString;
          value->text.assign(reader_.text());
          break;
        case Event::kNumber: {
          value->kind = JsonValue::Kind::kNumber;
          const std::string_view text = reader_.text();
          value->text.assign(text);
          // The literal's text is kept beside the converted number. from_chars reports an exponent
          // too large or too small for the type, so both 1e99999 and 1e-99999 are refused.
          const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value->number);
          if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value->number)) {
            fail("a number out of range", value->position);
            return base::Result<JsonValue>::Failure(error_);
          }
          break;
        }
        case Event::kTrue:
          value->kind = JsonValue::Kind::kBool;
          value->boolean = true;
          break;
        case Event::kFalse: value->kind = JsonValue::Kind::kBool; break;
        case Event::kNull: value->kind = JsonValue::Kind::kNull; break;
        case Event::kEnd: return root;
        // The text was fed as the last piece, so a request for more can never be met and ends the
        // reading like a fault.
        case Event::kMore:
        case Event::kFault: readerFault(value); return base::Result<JsonValue>::Failure(error_);
      }
    }
  }

 private:
  using Event = JsonReader::Event;

  // For faults at the lexer's current place. Where the fault lies further back, Read calls fail
  // with a position of its own.
  base::Result<JsonValue> failure(std::string what) {
    fail(std::move(what));
    return base::Result<JsonValue>::Failure(error_);
  }

  // Words the reader's fault; `value` is the value under way, if any.
  void readerFault(const JsonValue* value) {
    // Faults of structure are worded in the first switch. kToken leaves it for the lexer's own
    // fault, which says what is wrong inside a string, number or literal.
    const JsonReader::Fault& fault = reader_.fault();
    const TextPosition at = positionOf(fault.offset);
    switch (fault.kind) {
      case JsonReader::FaultKind::kExpectedValue:
        fail(fault.atEnd ? "the document ends where a value should be" : "a value should begin here", at);
        return;
      case JsonReader::FaultKind::kExpectedName: fail("a member name in double quotes should come here", at); return;
      case JsonReader::FaultKind::kExpectedColon: fail("':' should follow the member name", at); return;
      case JsonReader::FaultKind::kExpectedCommaOrClose:
        // The innermost open container decides which closing bracket the message names.
        fail(reader_.container() == '[' ? "',' or ']' should come here" : "',' or '}' should come here", at);
        return;
      case JsonReader::FaultKind::kAfterEnd: fail("text after the end of the document", at); return;
      case JsonReader::FaultKind::kToken: break;
    }
    const JsonLexer::Fault& token = reader_.lexer().fault();
    // A sequence that is not UTF-8 is named where it begins, whatever byte
    // breaks it.
    if (token.sequenceStart != SIZE_MAX) {
      // Checked before the kind, so that a broken sequence is reported as such whatever kind the
      // lexer gave. SIZE_MAX stands for no sequence.
      fail("not UTF-8", positionOf(token.sequenceStart));
      return;
    }
    switch (token.kind) {
      case JsonFault::kInvalidUtf8: fail("not UTF-8", at); return;
      case JsonFault::kControlCharacter: fail("a control character inside a string must be escaped", at); return;
      case JsonFault::kInvalidEscape: {
        // Named just after the byte that follows the backslash, whatever
        // that byte is.
        TextPosition after = at;
        // The column is raised by hand because positionOf, asked for the next offset, would not
        // count a UTF-8 continuation byte.
        ++after.column;
        fail("unknown escape", after);
        return;
      }
      case JsonFault::kBadHexDigit: fail("four hexadecimal digits should follow \\u", at); return;
      case JsonFault::kUnpairedHighSurrogate: fail("a high surrogate must be followed by a low one", at); return;
      case JsonFault::kLoneLowSurrogate: fail("a low surrogate alone", at); return;
      case JsonFault::kEndInString: fail("the text ends inside a string", at); return;
      case JsonFault::kDigitAfterMinus: fail("digits should come here", at); return;
      case JsonFault::kDigitAfterPoint: fail("digits should follow '.'", at); return;
      case JsonFault::kDigitInExponent: fail("digits should follow the exponent", at); return;
      // Points at the start of the word and not at the byte that differs: in [trux] that is column
      // 2. It reads `value`, so a kValueAhead must have come before.
      case JsonFault::kLiteral: fail("a value should begin here", value->position); return;
    }
  }

  // The position of the byte at hand.
  TextPosition position() { return positionOf(reader_.lexer().offset()); }

  // The position of the byte at `offset`, on the line at hand: columns count
  // characters, the bytes that begin one. Counted on from the last position
  // asked for, so that a long line costs its length once.
  TextPosition positionOf(size_t offset) {
    // The offset must lie on the lexer's current line, which supplies the line number. A new line,
    // or an offset before the last one counted, restarts the count at the line's start.
    const JsonLexer& lexer = reader_.lexer();
    if (lexer.lineStart() != countedLineStart_ || offset < counted_) {
      countedLineStart_ = counted_ = lexer.lineStart();
      column_ = 1;
    }
    for (; counted_ < offset; ++counted_) {
      // UTF-8 continuation bytes have 10 as their top bits and are passed over. In {"é": 1} the
      // digit is at byte offset 7, but in column 7 and not 8, since é takes two bytes.
      if ((static_cast<unsigned char>(text_[counted_]) & 0xC0) != 0x80) ++column_;
    }
    return {lexer.line(), column_};
  }

  bool fail(std::string what) { return fail(std::move(what), position()); }
  bool fail(std::string what, TextPosition at) {
    error_ = DescribePosition(at) + ": " + what;
    return false;
  }

  // A view, not a copy: the caller's text has to stay in place while the reader works.
  std::string_view text_;  // after any byte order mark
  JsonReader reader_{/*decode=*/true};
  // The start of the line being counted, the offset reached and the column there. positionOf
  // changes them together.
  size_t countedLineStart_ = 0;
  size_t counted_ = 0;
  uint32_t column_ = 1;
  std::string error_;
};

}  // namespace

std::string DescribePosition(TextPosition position) {
  return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

// Compares the names one after another. Null means that there is no such member, while a member
// whose value is null gives a node of kind kNull. The pointer leads into items and may not outlast
// a change to them.
const JsonValue* JsonValue::Find(std::string_view name) const {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return &items[i];
  }
  return nullptr;
}

// The article is part of each name, so that it fits into a sentence of a message.
std::string_view JsonValue::KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "a boolean";
    case Kind::kNumber: return "a number";
    case Kind::kString: return "a string";
    case Kind::kArray: return "an array";
    case Kind::kObject: return "an object";
  }
  // Reached only by a value outside the enumerators above.
  return "a value";
}

base::Result<JsonValue> ParseJsonDocument(std::string_view text) { return DocumentReader(text).Read(); }

}  // namespace formats
