// Tells, while the text of a model list is still arriving, whether it
// already holds more models than a limit: so that a reader which refuses
// longer lists anyway can refuse before the rest of the text comes.
#ifndef FORMATS_MODEL_COUNT_H_
#define FORMATS_MODEL_COUNT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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
  void countJson(std::string_view piece);
  void countLines(std::string_view piece);

  const size_t limit_;
  std::optional<InputForm> form_;  // told once counting starts
  size_t looked_ = 0;              // bytes of the text counted so far
  size_t models_ = 0;              // models ended so far

  // JSON: only its structure is followed, not checked; malformed text is
  // its reader's to refuse.
  size_t depth_ = 0;        // of the open objects and arrays
  size_t modelsDepth_ = 0;  // the models array's depth while it is open, else 0
  bool inString_ = false;
  bool escaped_ = false;       // after a backslash in a string
  bool memberName_ = false;    // the string is a member name of the top object
  bool nameNext_ = false;      // in the top object, a member name comes next
  bool modelsMember_ = false;  // the top object's current member is "models"
  std::string name_;           // the start of that member name

  // Text lines: whether the line under way holds a character that is not
  // blank, and the first such one.
  bool lineHasText_ = false;
  char lineStart_ = '\0';
};

}  // namespace formats

#endif  // FORMATS_MODEL_COUNT_H_
