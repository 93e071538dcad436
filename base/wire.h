// The protobuf wire format as the service walks and writes it by hand, where
// whole messages would cost too much: requests read in place, answers framed
// from sizes known in advance, JSON turned straight into request bytes.
// Reading follows protobuf's parser exactly, so that the service accepts
// precisely the requests that protobuf's own parsing accepts. Only
// protobuf's public stream API is used, not its internal wire-format helpers.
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
