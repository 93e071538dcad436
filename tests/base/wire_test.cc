#include "base/wire.h"

#include <string>
#include <vector>

#include <google/protobuf/empty.pb.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

namespace base::wire {
namespace {

// Walks `bytes` as the fields of a message none of which it knows.
bool Walks(const std::string& bytes) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  while (true) {
    uint32_t tag;
    if (!ReadTag(in, &tag)) return false;
    if (tag == 0) return true;
    if (WireTypeOf(tag) == WireType::kEndGroup) return false;
    if (!SkipField(in, tag)) return false;
  }
}

std::string Groups(int depth) {
  std::string bytes;
  for (int i = 0; i < depth; ++i) bytes += "\x0b";  // field 1, start of a group
  for (int i = 0; i < depth; ++i) bytes += "\x0c";
  return bytes;
}

// The walk takes exactly what protobuf's parser takes as unknown fields.
TEST(WireTest, WalksWhatTheParserTakes) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"a varint", std::string("\x08\x96\x01", 3)},
      {"a ten-byte varint", std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)},
      {"an eleven-byte varint", std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12)},
      {"fixed widths", std::string("\x0d\x01\x02\x03\x04\x09\x01\x02\x03\x04\x05\x06\x07\x08", 14)},
      {"a fixed32 cut short", std::string("\x0d\x01\x02", 3)},
      {"bytes", std::string("\x0a\x03"
                            "abc",
                            5)},
      {"bytes beyond the end", std::string("\x0a\x04"
                                           "abc",
                                           5)},
      {"a five-byte length", std::string("\x0a\x80\x80\x80\x80\x00", 6)},
      {"a six-byte length", std::string("\x0a\x80\x80\x80\x80\x80\x00", 7)},
      {"a five-byte tag", std::string("\x88\x80\x80\x80\x00\x01", 6)},
      {"a six-byte tag", std::string("\x88\x80\x80\x80\x80\x00\x01", 7)},
      {"field number 0", std::string("\x00\x01", 2)},
      {"wire type 6", std::string("\x0e\x01", 2)},
      {"wire type 7", std::string("\x0f\x01", 2)},
      {"an end-group tag alone", std::string("\x0c", 1)},
      {"a group", std::string("\x0b\x08\x01\x12\x01x\x0c", 7)},
      {"a group closed by another number", std::string("\x0b\x08\x01\x14", 4)},
      {"a group never closed", std::string("\x0b\x08\x01", 3)},
      {"a six-byte tag inside a group", std::string("\x0b\x88\x80\x80\x80\x80\x00\x01\x0c", 9)},
      {"a six-byte length inside a group", std::string("\x0b\x12\x80\x80\x80\x80\x80\x00\x0c", 9)},
      {"groups 99 deep", Groups(99)},
      {"groups 100 deep", Groups(100)},
      {"groups 101 deep", Groups(101)},
  };
  for (const auto& [id, bytes] : cases) {
    SCOPED_TRACE(id);
    google::protobuf::Empty parsed;
    EXPECT_EQ(Walks(bytes), parsed.ParseFromString(bytes));
  }
}

// The sizes written are those of the bytes written.
TEST(WireTest, WritesWhatItMeasures) {
  for (const std::string& text : {std::string(), std::string("x"), std::string(200, 'y'), std::string(70000, 'z')}) {
    std::string written;
    {
      google::protobuf::io::StringOutputStream stream(&written);
      google::protobuf::io::CodedOutputStream out(&stream);
      WriteTextField(3, text, out);
      WriteLengthDelimitedHeader(1000, text.size(), out);
      out.WriteRaw(text.data(), static_cast<int>(text.size()));
    }
    EXPECT_EQ(written.size(), TextFieldSize(3, text) + LengthDelimitedSize(1000, text.size()));
    std::string appended;
    AppendVarint(static_cast<uint64_t>(1000) << 3 | 2, appended);
    AppendLengthDelimited(text, appended);
    EXPECT_EQ(written.substr(written.size() - appended.size()), appended);
  }
}

}  // namespace
}  // namespace base::wire
