#include "formats/json_printer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include <google/protobuf/wire_format_lite.h>

#include "models/proto/models.pb.h"

namespace formats {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

// The answer's tree is three levels deep; anything much deeper is no answer.
constexpr int kMaxDepth = 16;
constexpr size_t kFlushBytes = 64 * 1024;

// Code points above ASCII that protobuf's printer writes as \u escapes
// (format and invisible characters, line and paragraph separators), ranges
// inclusive. The printer test checks every code point against protobuf.
constexpr std::array<std::pair<uint32_t, uint32_t>, 15> kEscapedRanges = {{
    {0x7F, 0x9F},
    {0xAD, 0xAD},
    {0x600, 0x603},
    {0x6DD, 0x6DD},
    {0x70F, 0x70F},
    {0x17B4, 0x17B5},
    {0x200B, 0x200F},
    {0x2028, 0x202E},
    {0x2060, 0x2064},
    {0x206A, 0x206F},
    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},
    {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool IsEscaped(uint32_t code) {
  for (const auto& [low, high] : kEscapedRanges) {
    if (code < low) return false;
    if (code <= high) return true;
  }
  return false;
}

// ASCII characters that are written as they are.
constexpr std::array<bool, 128> kPlainAscii = [] {
  std::array<bool, 128> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>';
  return plain;
}();

// The code point of the UTF-8 sequence at the start of `text` and its length;
// a length of 0 when the sequence is not well-formed (overlong, surrogate,
// beyond U+10FFFF, cut short).
std::pair<uint32_t, size_t> DecodeUtf8(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length;
  uint32_t code;
  uint32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    code = code << 6 | (byte(i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, length};
}

}  // namespace

// What the printer knows of one message type: its members by field number.
struct JsonAnswerPrinter::Message {
  enum class Kind : uint8_t { kNone, kString, kInt32, kDouble, kBool, kMessage, kStringMap };
  struct Member {
    Kind kind = Kind::kNone;
    bool repeated = false;
    WireFormatLite::WireType wire = WireFormatLite::WIRETYPE_VARINT;
    std::string key;  // "jsonName":
    const Message* message = nullptr;
  };
  std::vector<Member> members;  // indexed by field number
};

// The JSON text as it is made, handed on to the output stream in pieces.
class JsonAnswerPrinter::Writer {
 public:
  explicit Writer(google::protobuf::io::ZeroCopyOutputStream* out) : out_(out) { text_.reserve(2 * kFlushBytes); }

  void Put(char c) { text_.push_back(c); }
  void Append(std::string_view text) { text_.append(text); }

  // Hands the text on once it is long enough, or always when `all`.
  bool Flush(bool all) {
    if (!all && text_.size() < kFlushBytes) return true;
    std::string_view left = text_;
    while (!left.empty()) {
      void* data;
      int size;
      if (!out_->Next(&data, &size)) return false;
      const size_t n = std::min(left.size(), static_cast<size_t>(size));
      std::memcpy(data, left.data(), n);
      if (n < static_cast<size_t>(size)) out_->BackUp(size - static_cast<int>(n));
      left.remove_prefix(n);
    }
    text_.clear();
    return true;
  }

  void Int32(int32_t value) {
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), value);
    text_.append(digits, end);
  }

  // As protobuf writes a double: 15 significant digits when they read back
  // as the same value, else 17; special values as strings.
  void Double(double value) {
    if (std::isnan(value)) return Append("\"NaN\"");
    if (std::isinf(value)) return Append(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    char digits[32];
    std::to_chars_result written =
        std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::general, 15);
    double back = 0;
    std::from_chars(digits, written.ptr, back);
    if (back != value) written = std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::general, 17);
    text_.append(digits, written.ptr);
  }

  // A JSON string of UTF-8 `text`, which must be valid.
  void String(std::string_view text) {
    text_.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
      const size_t start = i;
      while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80 &&
             kPlainAscii[static_cast<unsigned char>(text[i])]) {
        ++i;
      }
      text_.append(text.substr(start, i - start));
      if (i == text.size()) break;
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        Escape(c);
        ++i;
        continue;
      }
      const auto [code, length] = DecodeUtf8(text.substr(i));
      if (length == 0) {  // not UTF-8, which CanPrint rules out
        text_.push_back(text[i++]);
        continue;
      }
      if (IsEscaped(code)) {
        Escape(code);
      } else {
        text_.append(text.substr(i, length));
      }
      i += length;
    }
    text_.push_back('"');
  }

 private:
  void Escape(uint32_t code) {
    switch (code) {
      case '"': return Append("\\\"");
      case '\\': return Append("\\\\");
      case '\b': return Append("\\b");
      case '\f': return Append("\\f");
      case '\n': return Append("\\n");
      case '\r': return Append("\\r");
      case '\t': return Append("\\t");
      default: break;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      Unit(0xD800 + (code >> 10));
      Unit(0xDC00 + (code & 0x3FF));
    } else {
      Unit(code);
    }
  }

  void Unit(uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape[] = {
        '\\', 'u', kHex[unit >> 12 & 0xF], kHex[unit >> 8 & 0xF], kHex[unit >> 4 & 0xF], kHex[unit & 0xF]};
    text_.append(escape, sizeof(escape));
  }

  google::protobuf::io::ZeroCopyOutputStream* const out_;
  std::string text_;
};

JsonAnswerPrinter::JsonAnswerPrinter() { answer_ = messageFor(modelservice::ClassifiedModelResponse::descriptor()); }

JsonAnswerPrinter::~JsonAnswerPrinter() = default;

const JsonAnswerPrinter::Message* JsonAnswerPrinter::messageFor(const Descriptor* descriptor) {
  // A message that holds itself (a tree node's children) is found here.
  for (size_t i = 0; i < messages_.size(); ++i) {
    if (descriptors_[i] == descriptor) return messages_[i].get();
  }
  messages_.push_back(std::make_unique<Message>());
  descriptors_.push_back(descriptor);
  Message* message = messages_.back().get();
  int highest = 0;
  for (int i = 0; i < descriptor->field_count(); ++i) highest = std::max(highest, descriptor->field(i)->number());
  message->members.resize(static_cast<size_t>(highest) + 1);
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    Message::Member member;
    member.repeated = field->is_repeated();
    member.key = "\"" + field->json_name() + "\":";
    using Kind = Message::Kind;
    if (field->is_map()) {
      const Descriptor* entry = field->message_type();
      if (entry->map_key()->type() != FieldDescriptor::TYPE_STRING ||
          entry->map_value()->type() != FieldDescriptor::TYPE_STRING) {
        continue;
      }
      member.kind = Kind::kStringMap;
      member.wire = WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    } else {
      switch (field->type()) {
        case FieldDescriptor::TYPE_STRING:
          member.kind = Kind::kString;
          member.wire = WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
          break;
        case FieldDescriptor::TYPE_INT32: member.kind = Kind::kInt32; break;
        case FieldDescriptor::TYPE_BOOL: member.kind = Kind::kBool; break;
        case FieldDescriptor::TYPE_DOUBLE:
          member.kind = Kind::kDouble;
          member.wire = WireFormatLite::WIRETYPE_FIXED64;
          break;
        case FieldDescriptor::TYPE_MESSAGE:
          member.kind = Kind::kMessage;
          member.wire = WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
          member.message = messageFor(field->message_type());
          break;
        default: continue;  // Left to protobuf's printer.
      }
      // Packed numbers are left to protobuf's printer too.
      if (member.repeated && member.wire != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) continue;
    }
    message->members[static_cast<size_t>(field->number())] = std::move(member);
  }
  return message;
}

bool JsonAnswerPrinter::CanPrint(std::string_view answer) const {
  CodedInputStream in(reinterpret_cast<const uint8_t*>(answer.data()), static_cast<int>(answer.size()));
  return answer.size() < INT32_MAX && walk(*answer_, answer, in, 0, nullptr);
}

bool JsonAnswerPrinter::Print(std::string_view answer, google::protobuf::io::ZeroCopyOutputStream* out) const {
  CodedInputStream in(reinterpret_cast<const uint8_t*>(answer.data()), static_cast<int>(answer.size()));
  Writer writer(out);
  return walk(*answer_, answer, in, 0, &writer) && writer.Flush(true);
}

bool JsonAnswerPrinter::walk(const Message& message, std::string_view bytes, CodedInputStream& in, int depth,
                             Writer* writer) const {
  if (depth > kMaxDepth) return false;
  // Reads the length of a length-delimited value and checks it against what
  // is left of the enclosing message.
  auto readLength = [&](uint32_t* length) {
    if (!in.ReadVarint32(length)) return false;
    const int limit = in.BytesUntilLimit();
    const size_t left =
        limit >= 0 ? static_cast<size_t>(limit) : bytes.size() - static_cast<size_t>(in.CurrentPosition());
    return *length <= left;
  };
  auto readString = [&](std::string_view* text) {
    uint32_t length;
    if (!readLength(&length)) return false;
    *text = bytes.substr(static_cast<size_t>(in.CurrentPosition()), length);
    if (!in.Skip(static_cast<int>(length))) return false;
    if (writer != nullptr) return true;  // checked before printing
    for (size_t i = 0; i < text->size();) {
      if (static_cast<unsigned char>((*text)[i]) < 0x80) {
        ++i;
        continue;
      }
      const size_t length = DecodeUtf8(text->substr(i)).second;
      if (length == 0) return false;
      i += length;
    }
    return true;
  };

  if (writer != nullptr) writer->Put('{');
  bool first = true;
  auto atEnd = [&] {
    const int limit = in.BytesUntilLimit();
    return limit >= 0 ? limit == 0 : in.CurrentPosition() == static_cast<int>(bytes.size());
  };
  while (!atEnd()) {
    const int at = in.CurrentPosition();
    const uint32_t tag = in.ReadTag();
    // Not a tag, or one written in more bytes than it needs, which the check
    // for a repeated field's next element (ExpectTag) would not recognise.
    if (tag == 0 || in.CurrentPosition() - at != static_cast<int>(CodedOutputStream::VarintSize32(tag))) return false;
    const uint32_t number = WireFormatLite::GetTagFieldNumber(tag);
    if (number >= message.members.size()) return false;
    const Message::Member& member = message.members[number];
    if (member.kind == Message::Kind::kNone || WireFormatLite::GetTagWireType(tag) != member.wire) return false;
    if (writer != nullptr) {
      if (!first) writer->Put(',');
      writer->Append(member.key);
      if (member.repeated) writer->Put(member.kind == Message::Kind::kStringMap ? '{' : '[');
    }
    first = false;
    // Consecutive elements of a repeated field make one array (or object).
    for (bool more = true; more;) {
      switch (member.kind) {
        case Message::Kind::kNone: return false;
        case Message::Kind::kString: {
          std::string_view text;
          if (!readString(&text)) return false;
          if (writer != nullptr) writer->String(text);
          break;
        }
        case Message::Kind::kInt32: {
          uint32_t value;
          if (!in.ReadVarint32(&value)) return false;
          if (writer != nullptr) writer->Int32(static_cast<int32_t>(value));
          break;
        }
        case Message::Kind::kBool: {
          uint64_t value;
          if (!in.ReadVarint64(&value)) return false;
          if (writer != nullptr) writer->Append(value != 0 ? "true" : "false");
          break;
        }
        case Message::Kind::kDouble: {
          uint64_t bits;
          if (!in.ReadLittleEndian64(&bits)) return false;
          if (writer != nullptr) writer->Double(std::bit_cast<double>(bits));
          break;
        }
        case Message::Kind::kMessage: {
          uint32_t length;
          if (!readLength(&length)) return false;
          const CodedInputStream::Limit limit = in.PushLimit(static_cast<int>(length));
          if (!walk(*member.message, bytes, in, depth + 1, writer)) return false;
          in.PopLimit(limit);
          break;
        }
        case Message::Kind::kStringMap: {
          // An entry as protobuf writes one: the key, then the value.
          uint32_t length;
          if (!readLength(&length)) return false;
          const CodedInputStream::Limit limit = in.PushLimit(static_cast<int>(length));
          std::string_view key, value;
          if (!in.ExpectTag(WireFormatLite::MakeTag(1, WireFormatLite::WIRETYPE_LENGTH_DELIMITED)) ||
              !readString(&key) ||
              !in.ExpectTag(WireFormatLite::MakeTag(2, WireFormatLite::WIRETYPE_LENGTH_DELIMITED)) ||
              !readString(&value) || in.BytesUntilLimit() != 0) {
            return false;
          }
          in.PopLimit(limit);
          if (writer != nullptr) {
            writer->String(key);
            writer->Put(':');
            writer->String(value);
          }
          break;
        }
      }
      more = member.repeated && in.ExpectTag(tag);
      if (more && writer != nullptr) writer->Put(',');
    }
    if (writer != nullptr) {
      if (member.repeated) writer->Put(member.kind == Message::Kind::kStringMap ? '}' : ']');
      if (!writer->Flush(false)) return false;
    }
  }
  if (writer != nullptr) writer->Put('}');
  return true;
}

}  // namespace formats
