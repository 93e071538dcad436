// The protobuf wire format as the service walks and writes it by hand, where
// whole messages would cost too much: requests read in place, answers framed
// from sizes known in advance, JSON turned straight into request bytes.
// Reading a stream follows protobuf's parser exactly, so that the service
// accepts precisely the requests that protobuf's own parsing accepts;
// reading raw bytes is at least as strict as the parser. Only protobuf's
// public stream API is used, not its internal wire-format helpers.
#ifndef BASE_WIRE_H_
#define BASE_WIRE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/io/coded_stream.h>

namespace base::wire {

// protobuf's names for the pieces used here.
using CodedInputStream = google::protobuf::io::CodedInputStream;
using CodedOutputStream = google::protobuf::io::CodedOutputStream;

// The low three bits of a tag: how the field's value is written.
enum class WireType : uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// The tag that opens field `number` written as `type`.
constexpr uint32_t MakeTag(int number, WireType type) {
  return static_cast<uint32_t>(number) << 3 | static_cast<uint32_t>(type);
}
// The field number of `tag`; 0 for no field.
constexpr int FieldNumberOf(uint32_t tag) { return static_cast<int>(tag >> 3); }
// How the field of `tag` is written; also 6 or 7, which no field is.
constexpr WireType WireTypeOf(uint32_t tag) { return static_cast<WireType>(tag & 7); }

// protobuf's parser reads a tag or a length from at most five bytes;
// CodedInputStream alone takes up to ten, which the parser refuses.
inline constexpr int kMaxTagOrSizeBytes = 5;

// Reads a length as the parser does: at most five bytes, at most INT_MAX.
inline bool ReadSize(CodedInputStream& in, int* size) {
  const int before = in.CurrentPosition();
  return in.ReadVarintSizeAsInt(size) && in.CurrentPosition() - before <= kMaxTagOrSizeBytes;
}

// Reads a tag as the parser does. 0 at a clean end of the bytes; false when
// what follows cannot be a tag (`tag` then says nothing).
inline bool ReadTag(CodedInputStream& in, uint32_t* tag) {
  const int before = in.CurrentPosition();
  *tag = in.ReadTag();
  if (*tag == 0) return in.ConsumedEntireMessage();
  return in.CurrentPosition() - before <= kMaxTagOrSizeBytes && FieldNumberOf(*tag) != 0;
}

// Skips one field whose tag was just read, as the parser reads it: tags and
// lengths from at most five bytes, also inside groups, which may go as deep
// as the stream's recursion budget allows and must close with their own
// number.
inline bool SkipField(CodedInputStream& in, uint32_t tag) {
  switch (WireTypeOf(tag)) {
    case WireType::kVarint: {
      uint64_t value;
      return in.ReadVarint64(&value);
    }
    case WireType::kFixed64: {
      uint64_t value;
      return in.ReadLittleEndian64(&value);
    }
    case WireType::kFixed32: {
      uint32_t value;
      return in.ReadLittleEndian32(&value);
    }
    case WireType::kLengthDelimited: {
      int size;
      return ReadSize(in, &size) && in.Skip(size);
    }
    case WireType::kStartGroup: {
      if (!in.IncrementRecursionDepth()) return false;
      while (true) {
        uint32_t inner;
        if (!ReadTag(in, &inner) || inner == 0) return false;
        if (WireTypeOf(inner) == WireType::kEndGroup) {
          in.DecrementRecursionDepth();
          return FieldNumberOf(inner) == FieldNumberOf(tag);
        }
        if (!SkipField(in, inner)) return false;
      }
    }
    default: return false;  // an end-group tag, wire types 6 and 7
  }
}

// Readers of raw bytes [at, end), for walks that need no stream. Each
// advances `at` past what it read, or is false and leaves `at` as it was
// when the bytes there do not hold the thing read. They take nothing that
// protobuf's parser refuses and read what they take as it does; where noted,
// they refuse a little more.

// A varint of up to ten bytes; the tenth may only add the top bit (the
// parser drops whatever else it adds).
inline bool ReadVarint(const char*& at, const char* end, uint64_t* value) {
  const char* p = at;
  uint64_t result = 0;
  for (int shift = 0; p != end && shift < 64; shift += 7) {
    const auto byte = static_cast<uint8_t>(*p++);
    if (shift == 63 && byte > 1) return false;
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      *value = result;
      at = p;
      return true;
    }
  }
  return false;
}

// A tag of a field numbered 1 or more, within 32 bits and written in as few
// bytes as it needs, as protobuf writes every tag: the parser takes a tag
// padded to more bytes too, but where it looks for the next element of a
// repeated field it recognises only the shortest form.
inline bool ReadTag(const char*& at, const char* end, uint32_t* tag) {
  if (at == end) return false;
  const auto first = static_cast<uint8_t>(*at);
  if (first < 0x80) {  // fields 1 to 15: nearly every tag
    if (FieldNumberOf(first) == 0) return false;
    *tag = first;
    ++at;
    return true;
  }
  const char* p = at + 1;
  uint32_t value = first & 0x7F;
  for (int shift = 7; p != end && shift < 7 * kMaxTagOrSizeBytes; shift += 7) {
    const auto byte = static_cast<uint8_t>(*p++);
    if (shift == 28 && byte > 0x0F) return false;  // beyond 32 bits
    value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      if (byte == 0) return false;  // padded
      *tag = value;
      at = p;
      return true;
    }
  }
  return false;
}

// A length as the parser reads one (at most five bytes, below 2^31), then
// that many bytes, all before `end`.
inline bool ReadLengthDelimited(const char*& at, const char* end, std::string_view* bytes) {
  const char* p = at;
  uint32_t length = 0;
  for (int shift = 0;; shift += 7) {
    if (p == end || shift == 7 * kMaxTagOrSizeBytes) return false;
    const auto byte = static_cast<uint8_t>(*p++);
    if (shift == 28 && byte > 0x07) return false;  // 2^31 or more
    length |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if (byte < 0x80) break;
  }
  if (length > static_cast<size_t>(end - p)) return false;
  *bytes = std::string_view(p, length);
  at = p + length;
  return true;
}

// Eight bytes, little-endian whatever the host's order.
inline bool ReadFixed64(const char*& at, const char* end, uint64_t* value) {
  if (end - at < 8) return false;
  CodedInputStream::ReadLittleEndian64FromArray(reinterpret_cast<const uint8_t*>(at), value);
  at += 8;
  return true;
}

// Encoded size of a length-delimited field `number` with a body of `bytes`.
inline uint64_t LengthDelimitedSize(int number, uint64_t bytes) {
  return CodedOutputStream::VarintSize32(MakeTag(number, WireType::kLengthDelimited)) +
         CodedOutputStream::VarintSize64(bytes) + bytes;
}

// Encoded size of a string field; proto3 leaves an empty one out.
inline uint64_t TextFieldSize(int number, std::string_view text) {
  return text.empty() ? 0 : LengthDelimitedSize(number, text.size());
}

// The tag and length that open a length-delimited field `number`.
inline void WriteLengthDelimitedHeader(int number, uint64_t bytes, CodedOutputStream& out) {
  out.WriteTag(MakeTag(number, WireType::kLengthDelimited));
  out.WriteVarint64(bytes);
}

// A string field; proto3 leaves an empty one out.
inline void WriteTextField(int number, std::string_view text, CodedOutputStream& out) {
  if (text.empty()) return;
  WriteLengthDelimitedHeader(number, text.size(), out);
  out.WriteRaw(text.data(), static_cast<int>(text.size()));
}

inline void AppendVarint(uint64_t value, std::string& out) {
  uint8_t bytes[10];  // the longest varint
  const uint8_t* end = CodedOutputStream::WriteVarint64ToArray(value, bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(end - bytes));
}

// The length, then the bytes, of a length-delimited value.
inline void AppendLengthDelimited(std::string_view bytes, std::string& out) {
  AppendVarint(bytes.size(), out);
  out.append(bytes);
}

}  // namespace base::wire

#endif  // BASE_WIRE_H_
