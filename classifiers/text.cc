#include "classifiers/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace classifiers {
namespace {

// Lower-cases `text` piece by piece into `sink`, which offers
// Append(const char*, size_t). Runs of ASCII take a fast path; every other
// code point goes through ICU's simple case mapping.
template <typename Sink>
void LowerCaseInto(std::string_view text, Sink& sink) {
  const char* data = text.data();
  const size_t length = text.size();
  size_t pos = 0;
  while (pos < length) {
    if (static_cast<unsigned char>(data[pos]) < 0x80) {
      char ascii[64];
      size_t n = 0;
      while (pos < length && n < sizeof(ascii) && static_cast<unsigned char>(data[pos]) < 0x80) {
        char c = data[pos++];
        ascii[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
      }
      sink.Append(ascii, n);
      continue;
    }
    // A UTF-8 sequence is at most four bytes, so a window of four is enough
    // for U8_NEXT, whose offsets are 32-bit.
    const auto* window = reinterpret_cast<const uint8_t*>(data + pos);
    const int32_t windowLength = static_cast<int32_t>(length - pos < 4 ? length - pos : 4);
    int32_t consumed = 0;
    UChar32 c;
    U8_NEXT(window, consumed, windowLength, c);
    UChar32 lower = c < 0 ? c : u_tolower(c);
    if (lower == c) {
      // Unchanged, or not valid UTF-8: keep the original bytes.
      sink.Append(data + pos, static_cast<size_t>(consumed));
    } else {
      uint8_t encoded[U8_MAX_LENGTH];
      int32_t encodedLength = 0;
      U8_APPEND_UNSAFE(encoded, encodedLength, lower);
      sink.Append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(encodedLength));
    }
    pos += static_cast<size_t>(consumed);
  }
}

bool IsAscii(std::string_view text) {
  unsigned char allBits = 0;
  for (char c : text) allBits |= static_cast<unsigned char>(c);
  return allBits < 0x80;
}

unsigned char AsciiLower(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(byte - 'A') < 26 ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

struct StringSink {
  std::string& out;
  void Append(const char* data, size_t length) { out.append(data, length); }
};

}  // namespace

struct LowerCasedSink {
  LowerCased& out;
  void Append(const char* data, size_t length) { out.Append(data, length); }
};

void AppendLowerCase(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  StringSink sink{out};
  LowerCaseInto(text, sink);
}

std::string LowerCase(std::string_view text) {
  std::string out;
  AppendLowerCase(text, out);
  return out;
}

bool LessByLowerCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return AsciiLower(x) < AsciiLower(y); });
  }
  const LowerCased lowerA(a);
  const LowerCased lowerB(b);
  return lowerA.view() < lowerB.view();
}

LowerCased::LowerCased(std::string_view text) {
  // Most names are short ASCII: lower-case those straight into the buffer,
  // in two plain loops without a branch per byte.
  if (text.size() <= kInlineCapacity) {
    unsigned char allBits = 0;
    for (char c : text) allBits |= static_cast<unsigned char>(c);
    if (allBits < 0x80) {
      for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        buffer_[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
      }
      size_ = text.size();
      return;
    }
  }
  LowerCasedSink sink{*this};
  LowerCaseInto(text, sink);
}

void LowerCased::Append(const char* data, size_t length) {
  if (!onHeap_ && size_ + length <= kInlineCapacity) {
    std::memcpy(buffer_ + size_, data, length);
    size_ += length;
    return;
  }
  if (!onHeap_) {
    heap_.reserve(2 * (size_ + length));
    heap_.assign(buffer_, size_);
    onHeap_ = true;
  }
  heap_.append(data, length);
}

}  // namespace classifiers
