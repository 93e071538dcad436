// Text helpers of the classification engine: Unicode lower-casing and the
// substring test that every classification rule is made of.
#ifndef CLASSIFIERS_TEXT_H_
#define CLASSIFIERS_TEXT_H_

#include <cstddef>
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

// A lower-cased copy of a text that lives on the stack when it is short, so
// that lower-casing a typical model name allocates nothing.
class LowerCased {
 public:
  explicit LowerCased(std::string_view text);
  LowerCased(const LowerCased&) = delete;
  LowerCased& operator=(const LowerCased&) = delete;

  // The lower-cased text; valid as long as this object.
  std::string_view view() const { return onHeap ? std::string_view(heap) : std::string_view(buffer, size); }

 private:
  friend struct LowerCasedSink;

  void Append(const char* data, size_t length);

  static constexpr size_t kInlineCapacity = 128;

  char buffer[kInlineCapacity];
  size_t size = 0;
  bool onHeap = false;
  std::string heap;
};

}  // namespace classifiers

#endif  // CLASSIFIERS_TEXT_H_
