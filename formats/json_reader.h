// The structure of JSON text (RFC 8259) over its tokens (json_lexer.h): one
// value, objects of named members, arrays, read as a stream of events as the
// text arrives in pieces. The well-formedness check of model lists and the
// reader of hand-written documents both follow it, each wording its faults
// in its own way; the fast model-list transcoder keeps a walk of its own,
// bound to the one shape it writes.
#ifndef FORMATS_JSON_READER_H_
#define FORMATS_JSON_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json_lexer.h"

namespace formats {

class JsonReader {
 public:
  enum class Event : uint8_t {
    kValueAhead,   // a value begins with the byte at hand, not yet read
    kBeginObject,  // "{" read
    kBeginArray,   // "[" read
    kEndObject,    // "}" read: the object is a whole value
    kEndArray,     // "]" read
    kName,         // a member name read: name()
    kString,       // a string value read: text()
    kNumber,       // a number read: text()
    kTrue,
    kFalse,
    kNull,
    kEnd,    // the last piece is over, after the one value and blanks
    kMore,   // the piece is used up: feed the next
    kFault,  // fault() says what and where
  };

  enum class FaultKind : uint8_t {
    kToken,                 // the lexer's fault: lexer().fault()
    kExpectedValue,         // where a value must begin
    kExpectedName,          // where a member name in double quotes must come
    kExpectedColon,         // after a member name
    kExpectedCommaOrClose,  // after a value in an object or array: container()
    kAfterEnd,              // a byte after the one value
  };

  struct Fault {
    FaultKind kind;
    size_t offset = 0;   // of the byte at fault, or the end of the text
    bool atEnd = false;  // the text ended there
  };

  // With `decode`, strings and names are decoded (the text must come in one
  // piece); without, they are only checked and a name is kept as written.
  explicit JsonReader(bool decode) : decode_(decode) {}

  // Sets the next piece; `last` when none follows. It must stay alive while
  // it is read.
  void Feed(std::string_view piece, bool last) { lexer_.Feed(piece, last); }

  // The next event of the text.
  [[nodiscard]] Event Next();

  // Ends text fed as not last: kNumber when a number cut by the end ends
  // there (call again after it), kEnd when the value is whole, else kFault
  // (at the end).
  [[nodiscard]] Event Finish();

  // The member name of a kName, or the text of a kNumber or (decoded) of a
  // kString, until the next event.
  std::string_view name() const { return name_; }
  std::string_view text() const { return text_; }

  // Objects and arrays open around the byte at hand.
  size_t depth() const { return open_.size(); }
  // '{' or '[': the innermost open one; only while depth() > 0.
  char container() const { return open_.back(); }

  // Where the last token (a name or a value) began.
  size_t tokenOffset() const { return tokenOffset_; }

  const Fault& fault() const { return fault_; }
  const JsonLexer& lexer() const { return lexer_; }

 private:
  enum class State : uint8_t {
    kValue,        // a value must come
    kFirstItem,    // after "[": a value or "]"
    kFirstMember,  // after "{": a member name or "}"
    kMember,       // after "," in an object: a member name
    kColon,        // after a member name
    kAfterValue,   // "," or the closing bracket
    kDone,         // the one value is whole
  };
  // The token under way.
  enum class Token : uint8_t { kNone, kName, kString, kNumber, kLiteral };

  Event readToken();
  Event beginValue(char c);
  Event endValue(Event event);
  Event fail(FaultKind kind, bool atEnd);
  Event tokenFault();

  const bool decode_;
  JsonLexer lexer_;
  State state_ = State::kValue;
  Token token_ = Token::kNone;
  bool ahead_ = false;      // kValueAhead was told for the byte at hand
  char literal_ = 0;        // the first byte of the literal under way
  std::vector<char> open_;  // "{" or "[" per nesting level
  size_t tokenOffset_ = 0;
  std::string decoded_;  // a decoded string or name
  std::string raw_;      // a name as written, when only checked
  std::string_view name_;
  std::string_view text_;
  Fault fault_{};
};

}  // namespace formats

#endif  // FORMATS_JSON_READER_H_
