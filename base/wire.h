// The protobuf wire format as the service walks and writes it by hand, where
// whole messages would cost too much: requests read in place, answers framed
// from sizes known in advance, JSON turned straight into request bytes.
// Reading follows protobuf's parser exactly, so that the service accepts
// precisely the requests that protobuf's own parsing accepts.
#ifndef BASE_WIRE_H_
#define BASE_WIRE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace base::wire {

// protobuf's names for the pieces used here.
using CodedInputStream = google::protobuf::io::CodedInputStream;
using CodedOutputStream = google::protobuf::io::CodedOutputStream;
using WireFormatLite = google::protobuf::internal::WireFormatLite;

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
  return in.CurrentPosition() - before <= kMaxTagOrSizeBytes && WireFormatLite::GetTagFieldNumber(*tag) != 0;
}

// Skips one field whose tag was just read, as the parser reads it: groups
// are walked here, each as deep as the stream's recursion budget allows,
// because WireFormatLite::SkipField reads their inner tags and lengths from
// up to ten bytes.
inline bool SkipField(CodedInputStream& in, uint32_t tag) {
  switch (WireFormatLite::GetTagWireType(tag)) {
    case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: {
      int size;
      return ReadSize(in, &size) && in.Skip(size);
    }
    case WireFormatLite::WIRETYPE_START_GROUP: {
      if (!in.IncrementRecursionDepth()) return false;
      while (true) {
        uint32_t inner;
        if (!ReadTag(in, &inner) || inner == 0) return false;
        if (WireFormatLite::GetTagWireType(inner) == WireFormatLite::WIRETYPE_END_GROUP) {
          in.DecrementRecursionDepth();
          return WireFormatLite::GetTagFieldNumber(inner) == WireFormatLite::GetTagFieldNumber(tag);
        }
        if (!SkipField(in, inner)) return false;
      }
    }
    default:  // varints and fixed widths read alike; an end-group tag fails
      return WireFormatLite::SkipField(&in, tag);
  }
}

// Encoded size of a length-delimited field `number` with a body of `bytes`.
inline uint64_t LengthDelimitedSize(int number, uint64_t bytes) {
  return WireFormatLite::TagSize(number, WireFormatLite::TYPE_BYTES) + CodedOutputStream::VarintSize64(bytes) + bytes;
}

// Encoded size of a string field; proto3 leaves an empty one out.
inline uint64_t TextFieldSize(int number, std::string_view text) {
  return text.empty() ? 0 : LengthDelimitedSize(number, text.size());
}

// The tag and length that open a length-delimited field `number`.
inline void WriteLengthDelimitedHeader(int number, uint64_t bytes, CodedOutputStream& out) {
  WireFormatLite::WriteTag(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, &out);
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
