/*
 * Turns JSON text into events with a state machine: state_ says what may come next, open_ holds
 * the bracket of each open level, and token_ names a token that a piece's end may have cut. Next()
 * resumes such a token, or else skips blanks and chooses by state_ and the byte at hand; values
 * pass through beginValue(), readToken() and endValue(). The caller feeds a piece, calls Next()
 * until kMore, then feeds another; text fed as not last is closed with Finish(). For [7] the
 * events are kBeginArray, kValueAhead, kNumber, kEndArray.
 */
#include "formats/json_reader.h"

namespace formats {

using Result = JsonLexer::Result;

JsonReader::Event JsonReader::fail(FaultKind kind, bool atEnd) {
  fault_.kind = kind;
  fault_.offset = lexer_.offset();
  fault_.atEnd = atEnd;
  return Event::kFault;
}

// The offset comes from the lexer's own fault record, where fail() takes the lexer's current
// place.
JsonReader::Event JsonReader::tokenFault() {
  token_ = Token::kNone;
  fault_.kind = FaultKind::kToken;
  fault_.offset = lexer_.fault().offset;
  fault_.atEnd = false;
  return Event::kFault;
}

JsonReader::Event JsonReader::Next() {
  // A cut token goes on before blanks are skipped, since a blank that opens the new piece may
  // belong to a string.
  if (token_ != Token::kNone) return readToken();
  if (!lexer_.SkipBlanks()) {
    if (!lexer_.last()) return Event::kMore;
    switch (state_) {
      case State::kDone: return Event::kEnd;
      case State::kValue:
      case State::kFirstItem: return fail(FaultKind::kExpectedValue, true);
      case State::kFirstMember:
      case State::kMember: return fail(FaultKind::kExpectedName, true);
      case State::kColon: return fail(FaultKind::kExpectedColon, true);
      case State::kAfterValue: return fail(FaultKind::kExpectedCommaOrClose, true);
    }
  }
  const char c = lexer_.Peek();
  switch (state_) {
    case State::kValue: return beginValue(c);
    case State::kFirstItem:
      if (c != ']') return beginValue(c);
      lexer_.Skip();
      open_.pop_back();
      return endValue(Event::kEndArray);
    case State::kAfterValue:
      if (c == ',') {
        lexer_.Skip();
        // After a comma the closing bracket is no longer allowed, hence not kFirstItem or
        // kFirstMember: [1,] gives kValueAhead for the bracket, then the fault kExpectedValue.
        state_ = open_.back() == '[' ? State::kValue : State::kMember;
        return Next();
      }
      // open_ is not empty here, as endValue() sets kAfterValue only while a level is open.
      if (c != (open_.back() == '[' ? ']' : '}')) return fail(FaultKind::kExpectedCommaOrClose, false);
      lexer_.Skip();
      open_.pop_back();
      return endValue(c == ']' ? Event::kEndArray : Event::kEndObject);
    case State::kFirstMember:
      if (c == '}') {
        lexer_.Skip();
        open_.pop_back();
        return endValue(Event::kEndObject);
      }
      [[fallthrough]];
    case State::kMember:
      if (c != '"') return fail(FaultKind::kExpectedName, false);
      token_ = Token::kName;
      tokenOffset_ = lexer_.offset();
      raw_.clear();
      return readToken();
    case State::kColon:
      if (c != ':') return fail(FaultKind::kExpectedColon, false);
      lexer_.Skip();
      state_ = State::kValue;
      return Next();
    case State::kDone: return fail(FaultKind::kAfterEnd, false);
  }
  return fail(FaultKind::kAfterEnd, false);
}

// Each value is told twice: before its first byte is read, so that a reader
// may look at where it begins, and once read (or opened).
JsonReader::Event JsonReader::beginValue(char c) {
  if (!ahead_) {
    ahead_ = true;
    return Event::kValueAhead;
  }
  // The call that told kValueAhead consumed nothing and left state_ alone, so this one sees the
  // same byte.
  ahead_ = false;
  tokenOffset_ = lexer_.offset();
  switch (c) {
    case '{':
    case '[':
      lexer_.Skip();
      open_.push_back(c);
      state_ = c == '{' ? State::kFirstMember : State::kFirstItem;
      return c == '{' ? Event::kBeginObject : Event::kBeginArray;
    case '"': token_ = Token::kString; return readToken();
    case 't':
    case 'f':
    case 'n':
      token_ = Token::kLiteral;
      literal_ = c;
      return readToken();
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        token_ = Token::kNumber;
        return readToken();
      }
      return fail(FaultKind::kExpectedValue, false);
  }
}

JsonReader::Event JsonReader::readToken() {
  switch (token_) {
    case Token::kNone: break;
    case Token::kName: {
      // As written, a name cut by a piece's end is gathered here.
      const bool resumed = lexer_.inToken();
      // The opening quote is skipped only where the name begins. If "models" is cut after its
      // first two letters, raw_ gets mo from this piece, then dels from the next, whose closing
      // quote the - 1 below leaves out.
      const char* from = lexer_.position() + (resumed ? 0 : 1);
      const Result read = lexer_.ReadString(decode_ ? &decoded_ : nullptr);
      if (read == Result::kFault) return tokenFault();
      if (read == Result::kMore) {
        if (!decode_) raw_.append(from, static_cast<size_t>(lexer_.position() - from));
        return Event::kMore;
      }
      token_ = Token::kNone;
      state_ = State::kColon;
      if (decode_) {
        name_ = decoded_;
      } else if (!resumed) {
        name_ = lexer_.token().substr(1, lexer_.token().size() - 2);
      } else {
        raw_.append(from, static_cast<size_t>(lexer_.position() - 1 - from));
        name_ = raw_;
      }
      return Event::kName;
    }
    case Token::kString: {
      const Result read = lexer_.ReadString(decode_ ? &decoded_ : nullptr);
      if (read == Result::kMore) return Event::kMore;
      if (read == Result::kFault) return tokenFault();
      // Without decoding, decoded_ is never written, so text() is empty for a string.
      text_ = decoded_;
      return endValue(Event::kString);
    }
    case Token::kNumber: {
      const Result read = lexer_.ReadNumber(&text_);
      if (read == Result::kMore) return Event::kMore;
      if (read == Result::kFault) return tokenFault();
      return endValue(Event::kNumber);
    }
    case Token::kLiteral: {
      const Result read = lexer_.ReadLiteral();
      if (read == Result::kMore) return Event::kMore;
      if (read == Result::kFault) return tokenFault();
      return endValue(literal_ == 't' ? Event::kTrue : literal_ == 'f' ? Event::kFalse : Event::kNull);
    }
  }
  return Event::kMore;
}

// Closing brackets are popped from open_ before this runs, so an empty open_ means that the top
// value itself has ended.
JsonReader::Event JsonReader::endValue(Event event) {
  token_ = Token::kNone;
  state_ = open_.empty() ? State::kDone : State::kAfterValue;
  return event;
}

JsonReader::Event JsonReader::Finish() {
  if (token_ == Token::kNumber) {
    if (!lexer_.FinishNumber(&text_)) return fail(FaultKind::kExpectedValue, true);
    // This clears token_, so a second call judges state_: kEnd after 12, but a fault after [12,
    // whose array is still open.
    return endValue(Event::kNumber);
  }
  if (token_ == Token::kNone && state_ == State::kDone) return Event::kEnd;
  return fail(FaultKind::kExpectedValue, true);
}

}  // namespace formats
