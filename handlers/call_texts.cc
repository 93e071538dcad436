#include "handlers/call_texts.h"

#include <cstring>

namespace handlers {

char* CallTexts::Allocate(size_t size) {
  if (size > left_) {
    // A text larger than a block gets a block of its own, so that the rest
    // of the current block is not wasted.
    const size_t blockSize = size > kBlockSize / 4 ? size : kBlockSize;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
    if (blockSize != kBlockSize) return blocks_.back().get();
    next_ = blocks_.back().get();
    left_ = blockSize;
  }
  char* start = next_;
  next_ += size;
  left_ -= size;
  return start;
}

void CallTexts::Absorb(CallTexts& other) {
  for (std::unique_ptr<char[]>& block : other.blocks_) blocks_.push_back(std::move(block));
  other.blocks_.clear();
  other.next_ = nullptr;
  other.left_ = 0;
}

std::string_view CallTexts::Store(std::string_view text) {
  if (text.empty()) return {};
  char* copy = Allocate(text.size());
  std::memcpy(copy, text.data(), text.size());
  return std::string_view(copy, text.size());
}

}  // namespace handlers
