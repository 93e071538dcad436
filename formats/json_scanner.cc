/*
 * Drives a JsonReader over each piece and adds rules of its own: the elements of the models array
 * must be objects or null, and a number must fit a double. Scan() passes every event but kMore to
 * take(), which tracks the models array through modelsDepth_ and sends values to valueAhead(),
 * endValue() and endNumber(). The first failure is worded into error_, which then makes later
 * calls of Scan() and Finish() return false at once. Finish() comes after the last piece, to close
 * a number that only the text's end can end.
 */
#include "formats/json_scanner.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace formats {
namespace {

using Event = JsonReader::Event;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Names a byte for an error message: a printable one in quotes, such as 'x', and others by value,
// so that 7 becomes byte 0x07.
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
  // No piece is fed as the last, so Next() never gives kEnd or a fault at the text's end here;
  // both are left to Finish().
  reader_.Feed(piece, /*last=*/false);
  for (;;) {
    const Event event = reader_.Next();
    if (event == Event::kMore) return true;
    if (!take(event)) return false;
  }
}

bool JsonScanner::Finish() {
  if (!error_.empty()) return false;
  Event event = reader_.Finish();
  if (event == Event::kNumber) {
    if (!endNumber(reader_.text(), /*atEnd=*/true)) return false;
    // The number may be the whole document or lie in an open array or object; only asking again
    // tells which.
    event = reader_.Finish();
  }
  if (event != Event::kEnd) return fail("the text ends before the JSON document is complete", SIZE_MAX);
  return true;
}

bool JsonScanner::fail(std::string what, size_t at) {
  // A byte's column counts it; the end's is that of the last byte.
  const JsonLexer& lexer = reader_.lexer();
  // With a line that starts at offset 10, a fault at offset 14 is in column 5; a text that ends at
  // offset 14 is reported in column 4, its last byte.
  const size_t column = at == SIZE_MAX ? lexer.offset() - lexer.lineStart() : at - lexer.lineStart() + 1;
  error_ = "line " + std::to_string(lexer.line()) + ", column " + std::to_string(column) + ": " + what;
  return false;
}

bool JsonScanner::take(Event event) {
  switch (event) {
    case Event::kValueAhead: return valueAhead(static_cast<unsigned char>(reader_.lexer().Peek()));
    case Event::kBeginArray:
      // The reader has already counted the array just opened, so the models array is at depth 1
      // when bare and at depth 2 as a member of the top object.
      if ((where_ == ModelsAt::kTopArray && reader_.depth() == 1) ||
          (where_ == ModelsAt::kModelsMember && reader_.depth() == 2 && keyIsModels_)) {
        modelsDepth_ = reader_.depth();
      }
      return true;
    case Event::kBeginObject: return true;
    case Event::kName:
      // Only names of the top object count; a "models" member deeper down leaves the flag as it
      // is.
      if (reader_.depth() == 1) keyIsModels_ = reader_.name() == "models";
      return true;
    case Event::kEndArray:
      // The closed array is already off the reader's depth, hence the + 1. Resetting before
      // endValue() keeps the array's own end from being taken for a model's.
      if (reader_.depth() + 1 == modelsDepth_) modelsDepth_ = 0;
      return endValue();
    case Event::kNumber: return endNumber(reader_.text(), /*atEnd=*/false);
    case Event::kFault: return readerFault();
    case Event::kEnd:
    case Event::kMore: return true;
    default: return endValue();  // an object closed, a string or a literal
  }
}

bool JsonScanner::valueAhead(unsigned char c) {
  // Kept for every value, because readerFault() needs it to tell which literal was meant.
  literal_ = c;
  if (modelsDepth_ == 0 || reader_.depth() != modelsDepth_) return true;
  // A null is no model, and protobuf's parser skips it; any other value
  // that is no object is a model written wrongly, such as its identifier
  // alone.
  const char* kind = c == '"'                 ? "a string"
                     : c == '['               ? "an array"
                     : c == 't' || c == 'f'   ? "a boolean"
                     : c == '-' || IsDigit(c) ? "a number"
                                              : nullptr;
  if (kind != nullptr) {
    // The count before the push is this element's index: a string as second element is reported as
    // models[1].
    return fail("models[" + std::to_string(modelLines_.size()) + "] is " + kind +
                    ", but a model must be an object, such as {\"id\":\"gpt-4o\"}",
                reader_.lexer().offset());
  }
  // A null gets an entry too, which keeps the indexes equal to the places in the array.
  modelLines_.push_back(reader_.lexer().line());
  if (recordSpans_) spans_.push_back({reader_.lexer().offset(), 0});
  return true;
}

bool JsonScanner::readerFault() {
  const JsonReader::Fault& fault = reader_.fault();
  // There is a byte to read here because faults at the text's end arise only after a last piece,
  // which Scan() never feeds.
  const auto c = static_cast<unsigned char>(*reader_.lexer().position());
  switch (fault.kind) {
    case JsonReader::FaultKind::kExpectedValue: return fail("expected a value, found " + Describe(c), fault.offset);
    case JsonReader::FaultKind::kExpectedName:
      return fail("expected a member name in double quotes, found " + Describe(c), fault.offset);
    case JsonReader::FaultKind::kExpectedColon:
      return fail("expected ':' after the member name, found " + Describe(c), fault.offset);
    case JsonReader::FaultKind::kExpectedCommaOrClose:
      return fail(
          std::string("expected ',' or '") + (reader_.container() == '[' ? ']' : '}') + "', found " + Describe(c),
          fault.offset);
    case JsonReader::FaultKind::kAfterEnd:
      return fail("unexpected " + Describe(c) + " after the end of the JSON document", fault.offset);
    case JsonReader::FaultKind::kToken: break;
  }
  switch (reader_.lexer().fault().kind) {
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
    case JsonFault::kLiteral: {
      const char* literal = literal_ == 't' ? "true" : literal_ == 'f' ? "false" : "null";
      return fail("expected \"" + std::string(literal) + "\", found " + Describe(c), fault.offset);
    }
    default:
      // The faults of a string decoded, or of the text's end, which the
      // scanner does not ask for.
      return fail("the text ends before the JSON document is complete", SIZE_MAX);
  }
}

bool JsonScanner::endValue() {
  // Models are objects or null, which end just before the byte at hand.
  if (recordSpans_ && modelsDepth_ != 0 && reader_.depth() == modelsDepth_) {
    // In [{"id":"a"}] the string ends at depth 2 and is passed over; the closing brace returns to
    // depth 1 and sets the span to [1, 11).
    spans_.back().end = reader_.lexer().offset();
  }
  return true;
}

bool JsonScanner::endNumber(std::string_view text, bool atEnd) {
  // strtod needs a terminated string, which a view is not. 1e999 becomes infinite and is refused,
  // while a number too small for a double passes.
  numberText_.assign(text);
  if (std::isinf(std::strtod(numberText_.c_str(), nullptr))) {
    return fail("the number " + numberText_ + " is too large", atEnd ? SIZE_MAX : reader_.lexer().offset());
  }
  return endValue();
}

}  // namespace formats
