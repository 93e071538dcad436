#include "formats/json_printer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "base/wire.h"
#include "models/proto/models.pb.h"

namespace formats {
namespace {

using base::wire::FieldNumberOf;
using base::wire::ReadFixed64;
using base::wire::ReadLengthDelimited;
using base::wire::ReadTag;
using base::wire::ReadVarint;
using base::wire::WireType;
using base::wire::WireTypeOf;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// The answer's tree is three levels deep; anything much deeper is no answer.
constexpr int kMaxDepth = 16;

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

// Advances past `tag` when it comes next.
bool NextTagIs(const char*& at, const char* end, uint32_t tag) {
  const char* next = at;
  uint32_t found;
  if (!ReadTag(next, end, &found) || found != tag) return false;
  at = next;
  return true;
}

}  // namespace

// What the printer knows of one message type: its members by field number.
struct JsonAnswerPrinter::Message {
  enum class Kind : uint8_t { kNone, kString, kInt32, kDouble, kBool, kMessage, kStringMap };
  struct Member {
    Kind kind = Kind::kNone;
    bool repeated = false;
    WireType wire = WireType::kVarint;
    std::string key;  // "jsonName":
    const Message* message = nullptr;
  };
  std::vector<Member> members;  // indexed by field number
};

// The JSON text as it is made: straight into the caller's string, or into a
// buffer handed on to an output stream in pieces, at the ends of members.
class JsonAnswerPrinter::Writer {
 public:
  // Appends to `text`.
  explicit Writer(std::string& text) : text_(text) {}
  // Hands the text on to `out` once `flushBytes` are made.
  Writer(google::protobuf::io::ZeroCopyOutputStream* out, size_t flushBytes)
      : text_(buffer_), out_(out), flushBytes_(flushBytes) {
    buffer_.reserve(2 * flushBytes);
  }

  void Put(char c) { text_.push_back(c); }
  void Append(std::string_view text) { text_.append(text); }

  // A member has ended: the text so far is what protobuf writes up to here,
  // and may be handed on. False when the stream refuses it.
  bool MemberEnd() { return out_ == nullptr || text_.size() < flushBytes_ || Flush(); }

  // Hands on all the text made. False when the stream refuses it.
  bool Flush() {
    if (out_ == nullptr) return true;
    std::string_view left = text_;
    while (!left.empty()) {
      void* data;
      int size;
      if (!out_->Next(&data, &size)) {
        failed_ = true;
        return false;
      }
      const size_t n = std::min(left.size(), static_cast<size_t>(size));
      std::memcpy(data, left.data(), n);
      if (n < static_cast<size_t>(size)) out_->BackUp(size - static_cast<int>(n));
      left.remove_prefix(n);
      written_ += n;
    }
    text_.clear();
    return true;
  }

  size_t written() const { return written_; }
  bool failed() const { return failed_; }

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

  // A JSON string of `text`; false when it is not UTF-8.
  bool String(std::string_view text) {
    text_.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
      const size_t start = i;
      while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80 &&
             kPlainAscii[static_cast<unsigned char>(text[i])]) {
        ++i;
      }
      text_.append(text.data() + start, i - start);
      if (i == text.size()) break;
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        Escape(c);
        ++i;
        continue;
      }
      const auto [code, length] = base::DecodeUtf8(text.substr(i));
      if (length == 0) return false;
      if (IsEscaped(code)) {
        Escape(code);
      } else {
        text_.append(text.data() + i, length);
      }
      i += length;
    }
    text_.push_back('"');
    return true;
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

  std::string buffer_;  // the text for a stream
  std::string& text_;
  google::protobuf::io::ZeroCopyOutputStream* const out_ = nullptr;
  const size_t flushBytes_ = 0;
  size_t written_ = 0;
  bool failed_ = false;
};

JsonAnswerPrinter::JsonAnswerPrinter(size_t flushBytes) : flushBytes_(flushBytes) {
  answer_ = messageFor(modelservice::ClassifiedModelResponse::descriptor());
}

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
      member.wire = WireType::kLengthDelimited;
    } else {
      switch (field->type()) {
        case FieldDescriptor::TYPE_STRING:
          member.kind = Kind::kString;
          member.wire = WireType::kLengthDelimited;
          break;
        case FieldDescriptor::TYPE_INT32: member.kind = Kind::kInt32; break;
        case FieldDescriptor::TYPE_BOOL: member.kind = Kind::kBool; break;
        case FieldDescriptor::TYPE_DOUBLE:
          member.kind = Kind::kDouble;
          member.wire = WireType::kFixed64;
          break;
        case FieldDescriptor::TYPE_MESSAGE:
          member.kind = Kind::kMessage;
          member.wire = WireType::kLengthDelimited;
          member.message = messageFor(field->message_type());
          break;
        default: continue;  // Left to protobuf's printer.
      }
      // Packed numbers are left to protobuf's printer too.
      if (member.repeated && member.wire != WireType::kLengthDelimited) continue;
    }
    message->members[static_cast<size_t>(field->number())] = std::move(member);
  }
  return message;
}

JsonAnswerPrinter::Outcome JsonAnswerPrinter::Print(std::string_view answer, std::string* out) const {
  Writer writer(*out);
  const char* at = answer.data();
  return walk(*answer_, at, answer.data() + answer.size(), 0, writer) ? Outcome::kPrinted : Outcome::kDeclined;
}

JsonAnswerPrinter::Outcome JsonAnswerPrinter::Print(std::string_view answer,
                                                    google::protobuf::io::ZeroCopyOutputStream* out,
                                                    size_t* written) const {
  Writer writer(out, flushBytes_);
  const char* at = answer.data();
  const bool printed = walk(*answer_, at, answer.data() + answer.size(), 0, writer) && writer.Flush();
  *written = writer.written();
  if (writer.failed()) return Outcome::kWriteFailed;
  return printed ? Outcome::kPrinted : Outcome::kDeclined;
}

bool JsonAnswerPrinter::walk(const Message& message, const char*& at, const char* end, int depth,
                             Writer& writer) const {
  using Kind = Message::Kind;
  if (depth > kMaxDepth) return false;
  writer.Put('{');
  for (bool first = true; at != end; first = false) {
    uint32_t tag;
    if (!ReadTag(at, end, &tag)) return false;
    const auto number = static_cast<size_t>(FieldNumberOf(tag));
    if (number >= message.members.size()) return false;
    const Message::Member& member = message.members[number];
    if (member.kind == Kind::kNone || WireTypeOf(tag) != member.wire) return false;
    if (!first) writer.Put(',');
    writer.Append(member.key);
    if (member.repeated) writer.Put(member.kind == Kind::kStringMap ? '{' : '[');
    // Consecutive elements of a repeated field make one array (or object).
    for (;;) {
      switch (member.kind) {
        case Kind::kNone: return false;
        case Kind::kString: {
          std::string_view text;
          if (!ReadLengthDelimited(at, end, &text) || !writer.String(text)) return false;
          break;
        }
        case Kind::kInt32: {
          uint64_t value;
          if (!ReadVarint(at, end, &value)) return false;
          writer.Int32(static_cast<int32_t>(static_cast<uint32_t>(value)));
          break;
        }
        case Kind::kBool: {
          uint64_t value;
          if (!ReadVarint(at, end, &value)) return false;
          writer.Append(value != 0 ? "true" : "false");
          break;
        }
        case Kind::kDouble: {
          uint64_t bits;
          if (!ReadFixed64(at, end, &bits)) return false;
          writer.Double(std::bit_cast<double>(bits));
          break;
        }
        case Kind::kMessage: {
          std::string_view bytes;
          if (!ReadLengthDelimited(at, end, &bytes)) return false;
          const char* inner = bytes.data();
          if (!walk(*member.message, inner, inner + bytes.size(), depth + 1, writer)) return false;
          break;
        }
        case Kind::kStringMap: {
          // An entry as protobuf writes one: the key, then the value.
          constexpr uint32_t kKeyTag = base::wire::MakeTag(1, WireType::kLengthDelimited);
          constexpr uint32_t kValueTag = base::wire::MakeTag(2, WireType::kLengthDelimited);
          std::string_view entry, key, value;
          if (!ReadLengthDelimited(at, end, &entry)) return false;
          const char* in = entry.data();
          const char* entryEnd = in + entry.size();
          if (!NextTagIs(in, entryEnd, kKeyTag) || !ReadLengthDelimited(in, entryEnd, &key) ||
              !NextTagIs(in, entryEnd, kValueTag) || !ReadLengthDelimited(in, entryEnd, &value) || in != entryEnd ||
              !writer.String(key)) {
            return false;
          }
          writer.Put(':');
          if (!writer.String(value)) return false;
          break;
        }
      }
      if (!member.repeated) break;
      if (!NextTagIs(at, end, tag)) {
        // The array closes only before a tag this walk reads: protobuf reads
        // one written in more bytes than it needs, perhaps as the next
        // element, so the closing bracket must not be handed on before it.
        const char* next = at;
        uint32_t other;
        if (at != end && !ReadTag(next, end, &other)) return false;
        break;
      }
      writer.Put(',');
    }
    if (member.repeated) writer.Put(member.kind == Kind::kStringMap ? '}' : ']');
    if (!writer.MemberEnd()) return false;
  }
  writer.Put('}');
  return true;
}

}  // namespace formats
