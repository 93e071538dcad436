// UTF-8 as every part of the service reads and writes it: well-formed only
// (RFC 3629), so no overlong forms, no surrogates, nothing above U+10FFFF.
// One reading for the JSON reader and printer, the request dump and the log,
// so that none of them can take a sequence another refuses.
#ifndef BASE_UTF8_H_
#define BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// One decoded code point and the number of bytes it took.
struct Utf8Char {
  uint32_t code = 0;
  size_t length = 0;  // 0 when the sequence is not well-formed
};

// The code point whose encoding starts `text`; length 0 when `text` is empty,
// starts with a byte that leads no sequence, or holds a sequence that is cut
// short, overlong, a surrogate or beyond U+10FFFF.
inline Utf8Char DecodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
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
    return {};
  }
  if (text.size() < length) return {};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    code = code << 6 | (byte(i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// Appends the encoding of `code`, a code point that is no surrogate and at
// most U+10FFFF.
inline void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The same check as DecodeUtf8 over text that arrives one byte at a time,
// such as a request body read in pieces.
class Utf8Validator {
 public:
  // False when `byte` cannot continue the text.
  bool Accept(unsigned char byte) {
    if (pending_ > 0) {
      if (byte < low_ || byte > high_) return false;
      low_ = 0x80;
      high_ = 0xBF;
      --pending_;
      return true;
    }
    if (byte < 0x80) return true;
    if (byte >= 0xC2 && byte <= 0xDF) {
      pending_ = 1;
    } else if (byte == 0xE0) {
      pending_ = 2;
      low_ = 0xA0;  // no overlong forms
    } else if (byte == 0xED) {
      pending_ = 2;
      high_ = 0x9F;  // no surrogates
    } else if (byte >= 0xE1 && byte <= 0xEF) {
      pending_ = 2;
    } else if (byte == 0xF0) {
      pending_ = 3;
      low_ = 0x90;  // no overlong forms
    } else if (byte >= 0xF1 && byte <= 0xF3) {
      pending_ = 3;
    } else if (byte == 0xF4) {
      pending_ = 3;
      high_ = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    return true;
  }

  // True when no sequence is left unfinished.
  bool complete() const { return pending_ == 0; }

 private:
  int pending_ = 0;           // continuation bytes still due
  unsigned char low_ = 0x80;  // range of the next continuation byte
  unsigned char high_ = 0xBF;
};

}  // namespace base

#endif  // BASE_UTF8_H_
