#include "formats/json_document.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace formats {
namespace {

// Nesting deeper than this is refused rather than read by recursion.
constexpr int kMaxDepth = 64;

class DocumentReader {
 public:
  explicit DocumentReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  base::Result<JsonValue> Read() {
    if (end_ - at_ >= 3 && std::string_view(at_, 3) == "\xEF\xBB\xBF") at_ += 3;
    JsonValue value;
    skipBlanks();
    if (!readValue(value, 0)) return base::Result<JsonValue>::Failure(error_);
    skipBlanks();
    if (at_ != end_) {
      fail("text after the end of the document");
      return base::Result<JsonValue>::Failure(error_);
    }
    return value;
  }

 private:
  bool readValue(JsonValue& value, int depth) {
    value.position = position_;
    if (at_ == end_) return fail("the document ends where a value should be");
    switch (*at_) {
      case '{': return readObject(value, depth);
      case '[': return readArray(value, depth);
      case '"': value.kind = JsonValue::Kind::kString; return readString(value.text);
      case 't':
        value.kind = JsonValue::Kind::kBool;
        value.boolean = true;
        return readLiteral("true");
      case 'f': value.kind = JsonValue::Kind::kBool; return readLiteral("false");
      case 'n': value.kind = JsonValue::Kind::kNull; return readLiteral("null");
      default:
        if (*at_ == '-' || (*at_ >= '0' && *at_ <= '9')) return readNumber(value);
        return fail("a value should begin here");
    }
  }

  bool readObject(JsonValue& value, int depth) {
    if (depth >= kMaxDepth) return fail("nested too deeply");
    value.kind = JsonValue::Kind::kObject;
    advance();  // {
    skipBlanks();
    if (consume('}')) return true;
    while (true) {
      skipBlanks();
      if (at_ == end_ || *at_ != '"') return fail("a member name in double quotes should come here");
      const TextPosition namePosition = position_;
      std::string name;
      if (!readString(name)) return false;
      if (value.Find(name) != nullptr) {
        position_ = namePosition;
        return fail("member \"" + name + "\" given twice");
      }
      skipBlanks();
      if (!consume(':')) return fail("':' should follow the member name");
      skipBlanks();
      value.names.push_back(std::move(name));
      value.items.emplace_back();
      if (!readValue(value.items.back(), depth + 1)) return false;
      skipBlanks();
      if (consume('}')) return true;
      if (!consume(',')) return fail("',' or '}' should come here");
    }
  }

  bool readArray(JsonValue& value, int depth) {
    if (depth >= kMaxDepth) return fail("nested too deeply");
    value.kind = JsonValue::Kind::kArray;
    advance();  // [
    skipBlanks();
    if (consume(']')) return true;
    while (true) {
      skipBlanks();
      value.items.emplace_back();
      if (!readValue(value.items.back(), depth + 1)) return false;
      skipBlanks();
      if (consume(']')) return true;
      if (!consume(',')) return fail("',' or ']' should come here");
    }
  }

  bool readString(std::string& out) {
    advance();  // "
    while (true) {
      if (at_ == end_) return fail("the text ends inside a string");
      const unsigned char c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        advance();
        return true;
      }
      if (c < 0x20) return fail("a control character inside a string must be escaped");
      if (c == '\\') {
        if (!readEscape(out)) return false;
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        advance();
        continue;
      }
      const base::Utf8Char decoded = base::DecodeUtf8(std::string_view(at_, end_ - at_));
      if (decoded.length == 0) return fail("not UTF-8");
      out.append(at_, decoded.length);
      at_ += decoded.length;
      ++position_.column;
    }
  }

  bool readEscape(std::string& out) {
    advance();  // backslash
    if (at_ == end_) return fail("the text ends inside a string");
    const char c = *at_;
    advance();
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail("unknown escape");
    }
    uint32_t code = 0;
    if (!readHex4(code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (!(consume('\\') && consume('u')) || !readHex4(low) || low < 0xDC00 || low > 0xDFFF) {
        return fail("a high surrogate must be followed by a low one");
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return fail("a low surrogate alone");
    }
    base::AppendUtf8(code, out);
    return true;
  }

  bool readHex4(uint32_t& code) {
    for (int i = 0; i < 4; ++i) {
      if (at_ == end_) return fail("four hexadecimal digits should follow \\u");
      const char c = *at_;
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return fail("four hexadecimal digits should follow \\u");
      }
      code = code * 16 + digit;
      advance();
    }
    return true;
  }

  bool readNumber(JsonValue& value) {
    value.kind = JsonValue::Kind::kNumber;
    const char* start = at_;
    auto digits = [this] {
      const char* before = at_;
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') advance();
      return at_ != before;
    };
    consume('-');
    if (at_ != end_ && *at_ == '0') {
      advance();
    } else if (!digits()) {
      return fail("digits should come here");
    }
    if (consume('.') && !digits()) return fail("digits should follow '.'");
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      advance();
      if (!consume('+')) consume('-');
      if (!digits()) return fail("digits should follow the exponent");
    }
    value.text.assign(start, at_);
    const auto [end, ec] = std::from_chars(start, at_, value.number);
    if (ec != std::errc() || end != at_ || !std::isfinite(value.number)) {
      position_ = value.position;
      return fail("a number out of range");
    }
    return true;
  }

  bool readLiteral(std::string_view literal) {
    if (static_cast<size_t>(end_ - at_) < literal.size() || std::string_view(at_, literal.size()) != literal) {
      return fail("a value should begin here");
    }
    for (size_t i = 0; i < literal.size(); ++i) advance();
    return true;
  }

  void skipBlanks() {
    while (at_ != end_) {
      const char c = *at_;
      if (c == '\n') {
        ++at_;
        ++position_.line;
        position_.column = 1;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        advance();
      } else {
        return;
      }
    }
  }

  bool consume(char c) {
    if (at_ == end_ || *at_ != c) return false;
    advance();
    return true;
  }

  void advance() {
    ++at_;
    ++position_.column;
  }

  bool fail(std::string what) {
    error_ = DescribePosition(position_) + ": " + what;
    return false;
  }

  const char* at_;
  const char* const end_;
  TextPosition position_;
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
