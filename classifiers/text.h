// Text helpers of the classification engine: Unicode lower-casing and the
// substring test that every classification rule is made of.
#ifndef CLASSIFIERS_TEXT_H_
#define CLASSIFIERS_TEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace classifiers {

// True iff `text` contains `needle`.
inline bool Contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Appends `text` lower-cased to `out`. Every code point goes through its
// simple one-to-one lower-case mapping ("İ" -> "i", "Σ" -> "σ"); bytes that
// are not valid UTF-8 are copied unchanged.
void AppendLowerCase(std::string_view text, std::string& out);

// `text` lower-cased as by AppendLowerCase.
std::string LowerCase(std::string_view text);

// True iff `a` lower-cased sorts byte-wise before `b` lower-cased. ASCII
// texts, the usual case, are compared in place without building copies.
bool LessByLowerCase(std::string_view a, std::string_view b);

// A lower-cased copy of a text that lives on the stack when it is short, so
// that lower-casing a typical model name allocates nothing.
class LowerCased {
 public:
  explicit LowerCased(std::string_view text);
  LowerCased(const LowerCased&) = delete;
  LowerCased& operator=(const LowerCased&) = delete;

  // The lower-cased text; valid as long as this object.
  std::string_view view() const { return onHeap_ ? std::string_view(heap_) : std::string_view(buffer_, size_); }

 private:
  friend struct LowerCasedSink;

  void Append(const char* data, size_t length);

  static constexpr size_t kInlineCapacity = 128;

  char buffer_[kInlineCapacity];
  size_t size_ = 0;
  bool onHeap_ = false;
  std::string heap_;
};

// The byte pairs of a text, hashed into 256 bits. A needle can occur in a
// text only if every pair of the needle is among the text's pairs, so most
// substring tests are settled by comparing sets, without a search.
class PairSet {
 public:
  constexpr PairSet() = default;
  constexpr explicit PairSet(std::string_view text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      const unsigned bit = Hash(static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i + 1]));
      bits_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }

  // True iff every pair of `other` is in this set (or collides with one).
  constexpr bool ContainsAll(const PairSet& other) const {
    return ((other.bits_[0] & ~bits_[0]) | (other.bits_[1] & ~bits_[1]) | (other.bits_[2] & ~bits_[2]) |
            (other.bits_[3] & ~bits_[3])) == 0;
  }

 private:
  static constexpr unsigned Hash(unsigned first, unsigned second) {
    return static_cast<uint32_t>((first * 131u + second) * 2654435761u) >> 24;
  }

  std::array<uint64_t, 4> bits_{};
};

// A substring that a rule looks for, with its pairs. A string literal
// converts implicitly and is summarised at compile time.
struct Needle {
  constexpr Needle() = default;
  consteval Needle(const char* literal) : Needle(std::string_view(literal)) {}
  constexpr explicit Needle(std::string_view text) : text(text), pairs(text) {}

  std::string_view text;
  PairSet pairs;
};

// A model name lower-cased once and prepared for many substring tests.
class LowerCasedName {
 public:
  explicit LowerCasedName(std::string_view name) : lowered_(name), pairs_(lowered_.view()) {}
  LowerCasedName(const LowerCasedName&) = delete;
  LowerCasedName& operator=(const LowerCasedName&) = delete;

  // The lower-cased name; valid as long as this object.
  std::string_view view() const { return lowered_.view(); }

  // True iff the lower-cased name contains `needle`.
  bool Contains(const Needle& needle) const {
    return pairs_.ContainsAll(needle.pairs) && classifiers::Contains(lowered_.view(), needle.text);
  }

 private:
  LowerCased lowered_;
  PairSet pairs_;
};

}  // namespace classifiers

#endif  // CLASSIFIERS_TEXT_H_
