// Storage for the texts that one call derives from its models (lower-cased
// names, built labels, the providers as clients wrote them): appended into a
// few large blocks instead of one heap string each, and freed together when
// the call ends. Views into it stay valid as long as the store.
#ifndef HANDLERS_CALL_TEXTS_H_
#define HANDLERS_CALL_TEXTS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace handlers {

// Belongs to one call; not safe for concurrent use.
class CallTexts {
 public:
  CallTexts() = default;
  CallTexts(const CallTexts&) = delete;
  CallTexts& operator=(const CallTexts&) = delete;

  // A lasting copy of `text`.
  std::string_view Store(std::string_view text);

  // Room for `size` bytes that the caller fills at once; Store without a
  // separate source text.
  char* Allocate(size_t size);

  // Takes over the texts of `other`, which is left empty: views into them
  // now stay valid as long as this store.
  void Absorb(CallTexts& other);

 private:
  static constexpr size_t kBlockSize = 64 * 1024;

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

}  // namespace handlers

#endif  // HANDLERS_CALL_TEXTS_H_
