// Tells, while the text of a model list is still arriving, whether it
// already holds more models than a limit: so that a reader which refuses
// longer lists anyway can refuse before the rest of the text comes.
#ifndef FORMATS_MODEL_COUNT_H_
#define FORMATS_MODEL_COUNT_H_

#include <cstddef>
#include <optional>
#include <string_view>

#include "formats/json_scanner.h"
#include "formats/model_input.h"

namespace formats {

class ModelCountLimit {
 public:
  explicit ModelCountLimit(size_t limit) : limit_(limit) {}
  ModelCountLimit(const ModelCountLimit&) = delete;
  ModelCountLimit& operator=(const ModelCountLimit&) = delete;

  // `text` is the whole text so far: the previous call's with more bytes
  // appended. True once it holds more than the limit's models in its form
  // (model_input.h), counting only models whose text has ended: the whole
  // text, if well-formed, then holds at least as many. Text too short to
  // hold that many costs nothing; longer text is looked at once, as it comes.
  bool Exceeded(std::string_view text);

 private:
  // Counts the models that `piece`, the text's next bytes, ends.
  void count(std::string_view piece);
  void countLines(std::string_view piece);

  const size_t limit_;
  std::optional<InputForm> form_;  // told once counting starts
  size_t looked_ = 0;              // bytes of the text counted so far
  size_t models_ = 0;              // lines that hold a model (JSON Lines, identifiers)
  std::optional<JsonScanner> json_;
  // The line under way: whether it holds a character that is not blank,
  // and the first such one.
  bool lineHasText_ = false;
  char lineStart_ = '\0';
};

}  // namespace formats

#endif  // FORMATS_MODEL_COUNT_H_
