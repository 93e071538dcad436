/*
 * Holds the wire-format helpers to what protobuf itself does with the same bytes. The first test
 * walks whole messages with the stream readers and compares the verdict with protobuf's parser.
 * The second runs the raw-bytes readers over a table and reads whatever they take again through a
 * CodedInputStream, partly with those same stream readers, so it leans on the first. The last
 * writes fields to a stream and compares the result with the size functions and with the helpers
 * that append to a string.
 */
#include "base/wire.h"

#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/empty.pb.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

namespace base::wire {
namespace {

// Walks `bytes` as the fields of a message none of which it knows.
bool Walks(const std::string& bytes) {
  // The stream reads the string's bytes in place, so `bytes` must outlive it.
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  while (true) {
    uint32_t tag;
    // A clean end of input is a true return with tag 0, and an unreadable tag is a false return,
    // so the two leave the loop with opposite answers.
    if (!ReadTag(in, &tag)) return false;
    if (tag == 0) return true;
    // SkipField consumes a group together with its closing tag, so an end-group tag seen here
    // closes nothing.
    if (WireTypeOf(tag) == WireType::kEndGroup) return false;
    if (!SkipField(in, tag)) return false;
  }
}

// Nests `depth` empty groups: Groups(2) is 0b 0b 0c 0c. The depths 99, 100 and 101 used below sit
// around protobuf's default recursion limit of 100.
std::string Groups(int depth) {
  std::string bytes;
  for (int i = 0; i < depth; ++i) bytes += "\x0b";  // field 1, start of a group
  // A tag is the field number shifted left by 3 plus the wire type: 1 << 3 | 4 is 0x0c, the end of
  // group 1.
  for (int i = 0; i < depth; ++i) bytes += "\x0c";
  return bytes;
}

// The walk takes exactly what protobuf's parser takes as unknown fields.
TEST(WireTest, WalksWhatTheParserTakes) {
  // The lengths are given because a zero byte would otherwise end the string early. A literal is
  // split before "abc" because those letters are hex digits and would be read as part of the
  // escape. No row states its outcome: the parser's verdict is the expectation.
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
    // Empty declares no fields, so the parser has to treat each field as unknown, just as the walk
    // does.
    EXPECT_EQ(Walks(bytes), parsed.ParseFromString(bytes));
  }
}

// Selects the reader in both ReadRaw and ReadAsParser; a new kind needs a case in each.
enum class Reader { kVarint, kTag, kLengthDelimited, kFixed64 };

// Reads one thing with the raw-bytes reader `reader`: its value (a length
// for a length-delimited field, whose bytes go to `bytes`).
bool ReadRaw(Reader reader, const char*& at, const char* end, uint64_t* value, std::string_view* bytes) {
  switch (reader) {
    case Reader::kVarint: return ReadVarint(at, end, value);
    case Reader::kTag: {
      uint32_t tag;
      // The tag reader fills 32 bits, so the tag goes through a local before it is widened into
      // `value`.
      if (!ReadTag(at, end, &tag)) return false;
      *value = tag;
      return true;
    }
    case Reader::kLengthDelimited:
      // On success `bytes` views the payload within the input and `at` stands just behind it.
      if (!ReadLengthDelimited(at, end, bytes)) return false;
      *value = bytes->size();
      return true;
    case Reader::kFixed64: return ReadFixed64(at, end, value);
  }
  return false;
}

// Reads the same thing as protobuf's parser does, through the stream readers
// held to it above; `consumed` is the bytes it took.
bool ReadAsParser(Reader reader, const std::string& bytes, uint64_t* value, int* consumed) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  bool read = false;
  switch (reader) {
    case Reader::kVarint: read = in.ReadVarint64(value); break;
    case Reader::kTag: {
      uint32_t tag;
      // At the end of input the stream reader returns true with tag 0. The raw reader refuses
      // empty input, so that counts as nothing read here too.
      read = ReadTag(in, &tag) && tag != 0;
      *value = tag;
      break;
    }
    case Reader::kLengthDelimited: {
      int size;
      // Skipping the payload makes the position cover the whole field, as the raw reader's does:
      // for 03 and "abcd" it is 1 + 3 = 4. A length that could not be read is never skipped.
      read = ReadSize(in, &size) && in.Skip(size);
      *value = static_cast<uint64_t>(size);
      break;
    }
    case Reader::kFixed64: read = in.ReadLittleEndian64(value); break;
  }
  *consumed = in.CurrentPosition();
  return read;
}

// The raw-bytes readers take what they should, read it as protobuf does,
// and leave the position alone when they refuse.
TEST(WireTest, RawReadersTakeWhatTheyShould) {
  struct Case {
    const char* id;
    Reader reader;
    std::string bytes;
    bool taken;
    // Rows that are refused leave this and `consumed` out, since neither is compared for them.
    uint64_t value = 0;
    size_t consumed = 0;
  };
  // Nine bytes carry 9 * 7 = 63 bits, which leaves one bit for a tenth: 01 completes UINT64_MAX,
  // while 02 would set bit 64.
  const std::string nineOpen(9, '\xff');  // nine bytes, each saying more follow
  // Varints hold 7 bits a byte, lowest first: 96 01 is 22 + (1 << 7) = 150. For tags, four bytes
  // give 28 bits and the fifth may add four more, so 0f is the largest and 1f goes beyond 32 bits.
  // Padding is judged by reader: 81 00 is taken as a varint, but 88 00 is refused as a tag.
  const Case kCases[] = {
      {"varint: none", Reader::kVarint, "", false},
      {"varint: zero", Reader::kVarint, std::string("\x00", 1), true, 0, 1},
      {"varint: two bytes, more after", Reader::kVarint, "\x96\x01\x05", true, 150, 2},
      {"varint: padded", Reader::kVarint, std::string("\x81\x00", 2), true, 1, 2},
      {"varint: cut short", Reader::kVarint, "\x96", false},
      {"varint: cut short after nine bytes", Reader::kVarint, nineOpen, false},
      {"varint: ten bytes, the largest", Reader::kVarint, nineOpen + "\x01", true, UINT64_MAX, 10},
      {"varint: ten bytes beyond 64 bits", Reader::kVarint, nineOpen + "\x02", false},
      {"varint: eleven bytes", Reader::kVarint, nineOpen + "\x81\x00", false},
      {"tag: none", Reader::kTag, "", false},
      {"tag: zero", Reader::kTag, std::string("\x00", 1), false},
      {"tag: field 0, wire type 2", Reader::kTag, "\x02", false},
      {"tag: field 1", Reader::kTag, "\x08\x01", true, 8, 1},
      {"tag: field 16, two bytes", Reader::kTag, "\x80\x01", true, 128, 2},
      {"tag: padded to two bytes", Reader::kTag, std::string("\x88\x00", 2), false},
      {"tag: padded to five bytes", Reader::kTag, std::string("\x88\x80\x80\x80\x00", 5), false},
      {"tag: cut short", Reader::kTag, "\x80", false},
      {"tag: five bytes, the largest", Reader::kTag, "\xff\xff\xff\xff\x0f", true, UINT32_MAX, 5},
      {"tag: five bytes beyond 32 bits", Reader::kTag, "\xff\xff\xff\xff\x1f", false},
      {"tag: six bytes", Reader::kTag, "\x80\x80\x80\x80\x80\x01", false},
      {"bytes: empty", Reader::kLengthDelimited, std::string("\x00", 1), true, 0, 1},
      {"bytes: three, more after", Reader::kLengthDelimited,
       "\x03"
       "abcd",
       true, 3, 4},
      {"bytes: none", Reader::kLengthDelimited, "", false},
      {"bytes: length cut short", Reader::kLengthDelimited, "\x83", false},
      {"bytes: one past the end", Reader::kLengthDelimited,
       "\x04"
       "abc",
       false},
      {"bytes: length padded to five bytes", Reader::kLengthDelimited,
       std::string("\x83\x80\x80\x80\x00"
                   "abc",
                   8),
       true, 3, 8},
      {"bytes: length padded to six bytes", Reader::kLengthDelimited,
       std::string("\x83\x80\x80\x80\x80\x00"
                   "abc",
                   9),
       false},
      // 2^32, which a reader keeping 32 bits would wrap to an empty value.
      {"bytes: length of 2^32", Reader::kLengthDelimited, "\x80\x80\x80\x80\x10", false},
      {"bytes: length far past the end", Reader::kLengthDelimited,
       "\xff\xff\xff\xff\x07"
       "abc",
       false},
      {"fixed64: little-endian", Reader::kFixed64, "\x01\x02\x03\x04\x05\x06\x07\x08\x09", true, 0x0807060504030201, 8},
      {"fixed64: cut short", Reader::kFixed64, "\x01\x02\x03\x04\x05\x06\x07", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    const char* at = c.bytes.data();
    uint64_t value = 0;
    std::string_view bytes;
    const bool taken = ReadRaw(c.reader, at, c.bytes.data() + c.bytes.size(), &value, &bytes);
    EXPECT_EQ(taken, c.taken);
    if (!taken) {
      EXPECT_EQ(at, c.bytes.data());
      // After a refusal there is no value to compare. Protobuf is not asked either, so the raw
      // readers may be stricter than it is.
      continue;
    }
    EXPECT_EQ(value, c.value);
    // Bytes behind the item must stay unread, such as the 05 after the two-byte varint.
    EXPECT_EQ(static_cast<size_t>(at - c.bytes.data()), c.consumed);
    if (c.reader == Reader::kLengthDelimited) {
      // Together with the size checked above, this pins the view to the payload inside the input;
      // a view of a copy would fail.
      EXPECT_EQ(bytes.data() + bytes.size(), at);
    }
    uint64_t parsed = 0;
    int consumed = 0;
    // Only this direction is checked: whatever a raw reader takes, protobuf must take too, with
    // the same value and the same number of bytes.
    EXPECT_TRUE(ReadAsParser(c.reader, c.bytes, &parsed, &consumed)) << "taken, but protobuf refuses it";
    EXPECT_EQ(parsed, value);
    EXPECT_EQ(consumed, at - c.bytes.data());
  }
}

// The sizes written are those of the bytes written.
TEST(WireTest, WritesWhatItMeasures) {
  // The lengths need varints of different widths: one byte for 0 and 1, two for 200, three for
  // 70000.
  for (const std::string& text : {std::string(), std::string("x"), std::string(200, 'y'), std::string(70000, 'z')}) {
    std::string written;
    {
      // The inner block matters: the coded stream gives its unused buffer space back when
      // destroyed, and only then does `written` have its final size.
      google::protobuf::io::StringOutputStream stream(&written);
      google::protobuf::io::CodedOutputStream out(&stream);
      WriteTextField(3, text, out);
      // Writes the tag and the length only; the payload has to follow separately, as the next line
      // does.
      WriteLengthDelimitedHeader(1000, text.size(), out);
      out.WriteRaw(text.data(), static_cast<int>(text.size()));
    }
    // LengthDelimitedSize counts the payload as well as the header. For 200 bytes the fields take
    // 1 + 2 + 200 = 203 and 2 + 2 + 200 = 204, as field 3 has a one-byte tag and field 1000 a
    // two-byte one.
    EXPECT_EQ(written.size(), TextFieldSize(3, text) + LengthDelimitedSize(1000, text.size()));
    std::string appended;
    // The tag is put together by hand, 1000 << 3 | 2 = 8002, so the header writer is compared with
    // something other than itself.
    AppendVarint(static_cast<uint64_t>(1000) << 3 | 2, appended);
    AppendLengthDelimited(text, appended);
    // The second field was written last, so it is the tail of `written`, and both ways of writing
    // must give the same bytes.
    EXPECT_EQ(written.substr(written.size() - appended.size()), appended);
  }
}

}  // namespace
}  // namespace base::wire
