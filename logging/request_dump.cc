/*
 * Turns a protobuf message into indented JSON text by walking its fields through reflection.
 * RequestToJson gives one output string to a JsonWriter, whose message, list and map methods call
 * each other recursively and append to that string; the depth they pass along sets only the
 * indentation. A NaN or infinity makes the innermost call return false, and each caller passes
 * that up at once, so the half-written text is dropped and only the stored reason is returned.
 * Names, map keys and text values are quoted by AppendJsonString, while floating-point values are
 * laid out by AppendShortest.
 */
#include "logging/request_dump.h"

#include "base/utf8.h"
#include "logging/logger.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>

namespace logging {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Shortest round-trip text of a float or double; see AppendJsonNumber. The
// shortest digits come from std::to_chars in scientific form; plain numbers
// are then laid out from those digits, padding with zeros, since the fixed
// form of to_chars writes large numbers with all their exact digits.
template <typename Float>
void AppendShortest(Float value, std::string& out) {
  // The longest double in scientific form takes 24 characters, as in -2.2250738585072014e-308, so
  // the conversion cannot run out of room and only its end pointer is used.
  char buffer[64];
  const char* end = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific).ptr;
  const char* p = buffer;
  if (*p == '-') out += *p++;
  // A finite value has an 'e' in this form. NaN and infinity have none, and the reads after the
  // 'e' below would then leave the text, so callers must rule them out first.
  const char* e = std::find(p, end, 'e');
  std::string digits;  // The significant digits without the point.
  for (const char* q = p; q < e; ++q) {
    if (*q != '.') digits += *q;
  }
  // The exponent comes with a sign and at least two digits, as in "1e+21" or "1e-07", so the
  // digits start two places after the 'e'.
  const char expSign = e[1];
  const char* expDigits = e + 2;
  while (expDigits + 1 < end && *expDigits == '0') ++expDigits;  // "e-07" -> "e-7"

  const Float magnitude = std::fabs(value);
  // Zero is below the lower limit but must print as "0", so it is excluded first. The limits are
  // rounded to Float: 1e-6f is slightly less than the double 1e-6, and compared with that it would
  // switch to exponent form instead of giving "0.000001".
  if (magnitude != 0 && (magnitude < Float(1e-6) || magnitude >= Float(1e21))) {
    out.append(p, e);
    out += 'e';
    out += expSign;
    out.append(expDigits, end);
    return;
  }
  // The digits are parsed without their sign because from_chars accepts no leading plus; the sign
  // is applied afterwards.
  int exponent = 0;
  std::from_chars(expDigits, end, exponent);
  if (expSign == '-') exponent = -exponent;
  const int pointAt = exponent + 1;  // Digits before the decimal point.
  // The point falls before the first digit: 0.00015 arrives as "1.5e-04", so pointAt is -3 and
  // "0." is followed by three zeros and "15".
  if (pointAt <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-pointAt), '0');
    out += digits;
  } else if (static_cast<size_t>(pointAt) >= digits.size()) {
    // A whole number: 1500 has the digits "15" and pointAt 4, so two zeros follow. Zero itself has
    // the digit "0" and pointAt 1, and gets no padding.
    out += digits;
    out.append(static_cast<size_t>(pointAt) - digits.size(), '0');
  } else {
    // The point falls among the digits: 1234.5 has the digits "12345" and pointAt 4, which splits
    // them into "1234" and "5".
    out.append(digits, 0, static_cast<size_t>(pointAt));
    out += '.';
    out.append(digits, static_cast<size_t>(pointAt));
  }
}

// NaN is tested first because every ordered comparison with it is false, which would label it
// "-Inf".
std::string UnsupportedValue(double value) {
  return std::string("json: unsupported value: ") + (std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf");
}

// Walks a message through reflection and writes it in field order.
class JsonWriter {
 public:
  // Keeps a reference and appends without clearing, so the string must outlive the writer.
  explicit JsonWriter(std::string& out) : out_(out) {}

  // False when a value cannot be written; error() then says why.
  bool writeMessage(const Message& message, int depth) {
    const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
    const Reflection* reflection = message.GetReflection();
    bool wroteAny = false;
    // Runs in the order the schema declares the fields, which need not be the order of their field
    // numbers.
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FieldDescriptor* field = descriptor->field(i);
      if (isEmpty(message, *reflection, field)) continue;
      // The opening brace waits for the first field that is written, so a message with nothing to
      // show becomes "{}" on one line.
      out_ += wroteAny ? "," : "{";
      wroteAny = true;
      newline(depth + 1);
      AppendJsonString(field->name(), out_);
      out_ += ": ";
      // A map field also counts as repeated in reflection, so the map test has to come first, or
      // maps would be written as lists of entries.
      bool ok = field->is_map()        ? writeMap(message, *reflection, field, depth + 1)
                : field->is_repeated() ? writeList(message, *reflection, field, depth + 1)
                                       : writeSingle(message, *reflection, field, depth + 1);
      if (!ok) return false;
    }
    if (!wroteAny) {
      out_ += "{}";
      return true;
    }
    newline(depth);
    out_ += '}';
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // Starts a new line with two spaces for each level, so depth 2 gives four spaces. Closing
  // brackets use the depth of the line that opened them.
  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<size_t>(2 * depth), ' ');
  }

  // Defaults are left out: empty text, 0 (also -0), false, empty list or map.
  static bool isEmpty(const Message& message, const Reflection& reflection, const FieldDescriptor* field) {
    // Must precede the switch, since the getters for single values may not be called on a repeated
    // field. It covers maps too.
    if (field->is_repeated()) return reflection.FieldSize(message, field) == 0;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        // The getter may build the text in scratch and return a reference to it, so scratch has to
        // live as long as that reference is used.
        std::string scratch;
        return reflection.GetStringReference(message, field, &scratch).empty();
      }
      case FieldDescriptor::CPPTYPE_INT32: return reflection.GetInt32(message, field) == 0;
      case FieldDescriptor::CPPTYPE_INT64: return reflection.GetInt64(message, field) == 0;
      case FieldDescriptor::CPPTYPE_UINT32: return reflection.GetUInt32(message, field) == 0;
      case FieldDescriptor::CPPTYPE_UINT64: return reflection.GetUInt64(message, field) == 0;
      // NaN does not equal 0, so it is not skipped here and goes on to fail in writeFloat.
      case FieldDescriptor::CPPTYPE_DOUBLE: return reflection.GetDouble(message, field) == 0;
      case FieldDescriptor::CPPTYPE_FLOAT: return reflection.GetFloat(message, field) == 0;
      case FieldDescriptor::CPPTYPE_BOOL: return !reflection.GetBool(message, field);
      case FieldDescriptor::CPPTYPE_ENUM: return reflection.GetEnumValue(message, field) == 0;
      // Presence decides for messages: a submessage that is set but holds only defaults is written
      // as "{}". For the scalar types above the value alone decides, so an optional field
      // explicitly set to 0 is left out as well.
      case FieldDescriptor::CPPTYPE_MESSAGE: return !reflection.HasField(message, field);
    }
    return true;
  }

  // Writes the value without asking isEmpty, because writeMap uses this too and a map entry must
  // show its value even when that is 0 or empty text. Enums are written as numbers, which also
  // works for values the schema does not name.
  bool writeSingle(const Message& message, const Reflection& reflection, const FieldDescriptor* field, int depth) {
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        AppendJsonString(reflection.GetStringReference(message, field, &scratch), out_);
        return true;
      }
      case FieldDescriptor::CPPTYPE_INT32: out_ += std::to_string(reflection.GetInt32(message, field)); return true;
      case FieldDescriptor::CPPTYPE_INT64: out_ += std::to_string(reflection.GetInt64(message, field)); return true;
      case FieldDescriptor::CPPTYPE_UINT32: out_ += std::to_string(reflection.GetUInt32(message, field)); return true;
      case FieldDescriptor::CPPTYPE_UINT64: out_ += std::to_string(reflection.GetUInt64(message, field)); return true;
      case FieldDescriptor::CPPTYPE_ENUM: out_ += std::to_string(reflection.GetEnumValue(message, field)); return true;
      case FieldDescriptor::CPPTYPE_BOOL: out_ += reflection.GetBool(message, field) ? "true" : "false"; return true;
      case FieldDescriptor::CPPTYPE_DOUBLE: return writeFloat(reflection.GetDouble(message, field));
      case FieldDescriptor::CPPTYPE_FLOAT: return writeFloat(reflection.GetFloat(message, field));
      case FieldDescriptor::CPPTYPE_MESSAGE: return writeMessage(reflection.GetMessage(message, field), depth);
    }
    return true;
  }

  // The counterpart of writeSingle for one list element, needed because reflection has separate
  // getters for repeated fields. Default elements are written, so each value keeps its position in
  // the list.
  bool writeRepeatedElement(const Message& message, const Reflection& reflection, const FieldDescriptor* field,
                            int index, int depth) {
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        AppendJsonString(reflection.GetRepeatedStringReference(message, field, index, &scratch), out_);
        return true;
      }
      case FieldDescriptor::CPPTYPE_INT32:
        out_ += std::to_string(reflection.GetRepeatedInt32(message, field, index));
        return true;
      case FieldDescriptor::CPPTYPE_INT64:
        out_ += std::to_string(reflection.GetRepeatedInt64(message, field, index));
        return true;
      case FieldDescriptor::CPPTYPE_UINT32:
        out_ += std::to_string(reflection.GetRepeatedUInt32(message, field, index));
        return true;
      case FieldDescriptor::CPPTYPE_UINT64:
        out_ += std::to_string(reflection.GetRepeatedUInt64(message, field, index));
        return true;
      case FieldDescriptor::CPPTYPE_ENUM:
        out_ += std::to_string(reflection.GetRepeatedEnumValue(message, field, index));
        return true;
      case FieldDescriptor::CPPTYPE_BOOL:
        out_ += reflection.GetRepeatedBool(message, field, index) ? "true" : "false";
        return true;
      case FieldDescriptor::CPPTYPE_DOUBLE: return writeFloat(reflection.GetRepeatedDouble(message, field, index));
      case FieldDescriptor::CPPTYPE_FLOAT: return writeFloat(reflection.GetRepeatedFloat(message, field, index));
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return writeMessage(reflection.GetRepeatedMessage(message, field, index), depth);
    }
    return true;
  }

  // Only reached for a list with elements, since writeMessage skips empty ones, so there is no
  // case for "[]".
  bool writeList(const Message& message, const Reflection& reflection, const FieldDescriptor* field, int depth) {
    const int size = reflection.FieldSize(message, field);
    out_ += '[';
    for (int i = 0; i < size; ++i) {
      if (i > 0) out_ += ',';
      newline(depth + 1);
      if (!writeRepeatedElement(message, reflection, field, i, depth + 1)) return false;
    }
    newline(depth);
    out_ += ']';
    return true;
  }

  // A map is an object with its keys in ascending byte order. Keys that are
  // not texts (integers, booleans) are written as their decimal text.
  bool writeMap(const Message& message, const Reflection& reflection, const FieldDescriptor* field, int depth) {
    // Reflection shows a map as a repeated field of entry messages, each with a key field and a
    // value field.
    const FieldDescriptor* keyField = field->message_type()->map_key();
    const FieldDescriptor* valueField = field->message_type()->map_value();
    // Holds the key texts but only pointers to the entries, which stay owned by the message;
    // sorting therefore moves no values.
    std::vector<std::pair<std::string, const Message*>> entries;
    const int size = reflection.FieldSize(message, field);
    entries.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
      const Message& entry = reflection.GetRepeatedMessage(message, field, i);
      entries.emplace_back(mapKeyText(entry, *entry.GetReflection(), keyField), &entry);
    }
    // The order of a map's entries is not defined, so sorting makes the dump repeatable. Integer
    // keys compare as text, which puts "10" before "9".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out_ += '{';
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out_ += ',';
      newline(depth + 1);
      AppendJsonString(entries[i].first, out_);
      out_ += ": ";
      const Message& entry = *entries[i].second;
      // The entry is a message of its own type and must be read through its own reflection. A map
      // value cannot be a list or another map, so writeSingle is enough.
      if (!writeSingle(entry, *entry.GetReflection(), valueField, depth + 1)) return false;
    }
    newline(depth);
    out_ += '}';
    return true;
  }

  static std::string mapKeyText(const Message& entry, const Reflection& reflection, const FieldDescriptor* key) {
    switch (key->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: return reflection.GetString(entry, key);
      case FieldDescriptor::CPPTYPE_INT32: return std::to_string(reflection.GetInt32(entry, key));
      case FieldDescriptor::CPPTYPE_INT64: return std::to_string(reflection.GetInt64(entry, key));
      case FieldDescriptor::CPPTYPE_UINT32: return std::to_string(reflection.GetUInt32(entry, key));
      case FieldDescriptor::CPPTYPE_UINT64: return std::to_string(reflection.GetUInt64(entry, key));
      case FieldDescriptor::CPPTYPE_BOOL: return reflection.GetBool(entry, key) ? "true" : "false";
      default: return std::string();  // Map keys cannot have any other type.
    }
  }

  // A template so that a float keeps its own type down to the digit search: 0.1f prints as 0.1,
  // where widening to double would give 0.10000000149011612.
  template <typename Float>
  bool writeFloat(Float value) {
    if (!std::isfinite(value)) {
      // The walk stops at the first failure, so a single stored reason is enough.
      error_ = UnsupportedValue(value);
      return false;
    }
    AppendShortest(value, out_);
    return true;
  }

  std::string& out_;
  std::string error_;
};

}  // namespace

base::Result<std::string> RequestToJson(const Message& message) {
  std::string text;
  JsonWriter writer(text);
  if (!writer.writeMessage(message, 0)) return base::Result<std::string>::Failure(writer.error());
  return text;
}

// Works on doubles: a float passed here is widened first and prints the digits of the widened
// value.
void AppendJsonNumber(double value, std::string& out) { AppendShortest(value, out); }

void AppendJsonString(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Plain char may be signed, which would make bytes from 0x80 up negative and break both the
  // range test and the table lookups below.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xf];
          break;
        default:
          if (IsControlCharacter(b)) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
          } else {
            out += static_cast<char>(b);
          }
      }
      continue;
    }
    // Sees all the remaining text, so a sequence cut off by the end of the text counts as invalid:
    // a lone E2 82 at the end yields two replacement characters.
    const base::Utf8Char decoded = base::DecodeUtf8(text.substr(static_cast<size_t>(i)));
    const uint32_t c = decoded.code;
    if (decoded.length == 0) {
      // One replacement character per byte that starts no valid sequence.
      out += "\\ufffd";
      ++i;
      continue;
    }
    // JSON allows both characters unescaped, but older JavaScript ends a line at them, even inside
    // a string literal.
    if (c == 0x2028 || c == 0x2029) {
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
    } else if (IsControlCharacter(c)) {
      // C1 controls (U+0085 ends a line for some readers, U+009B drives
      // terminals): escaped like DEL and C0, so client text in the dump
      // cannot split or forge log lines.
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      // Valid characters are copied as their original bytes, not escaped.
      out.append(text.data() + i, decoded.length);
    }
    // Skips the whole sequence, whether escaped or copied. The invalid case above steps by one
    // itself, because adding its length of 0 would loop forever.
    i += static_cast<int32_t>(decoded.length);
  }
  out += '"';
}

}  // namespace logging
