// A list of models in one of four forms, told apart by its first
// character, read into a serialized LoadedModelList: the input of
// model-classify (a file or a stream) and the body of an HTTP classify call
// (bytes in memory) alike.
//
//   {"models": [{"id": ...}, ...]}  proto3 JSON of a LoadedModelList
//   {"id": ...}                     JSON Lines: one model object per line (a
//   {"id": ...}                     "{" whose first member is not one of a
//                                   LoadedModelList's)
//   [{"id": ...}, ...]              a JSON array of models
//   gpt-4o                          anything else: one identifier per line;
//   # a comment                     blank lines and lines starting with "#"
//                                   are skipped, blanks around a line dropped
//
// but a JSON string ("gpt-4o"), which is refused.
#ifndef FORMATS_MODEL_INPUT_H_
#define FORMATS_MODEL_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace formats {

enum class InputForm { kModelList, kJsonLines, kModelArray, kIdentifiers };

struct Input {
  InputForm form = InputForm::kIdentifiers;
  std::string request;  // a serialized LoadedModelList
  size_t models = 0;
  // Reading stopped past ReadOptions::maxModels: `request` holds the first
  // maxModels + 1 models only.
  bool cutShort = false;
};

// Told the number of models read so far, now and then.
using ReadProgress = std::function<void(size_t models)>;

struct ReadOptions {
  // Members that no Model or LoadedModelList has are skipped, not refused.
  bool ignoreUnknownFields = false;
  ReadProgress progress;
  // Plain JSON is read no further than one model past this many, for a
  // reader that refuses longer lists anyway (text taken by protobuf's
  // parser is read whole).
  size_t maxModels = SIZE_MAX;
};

// The first character of `text` that is not blank, after a byte order
// mark; '\0' when there is none.
char FirstCharacter(std::string_view text);

// The form of a text (or of its start) that begins with `head`, as
// ReadModelsFromText tells it: by its first character that is not blank,
// after a byte order mark, and for "{" by its first member name.
InputForm FormOf(std::string_view head);

// Reads the models from the file descriptor `fd` to its end. False with
// `error` set when the input cannot be read or is not valid; the message
// starts with `name` (when it is not empty) and names the line, or the
// field, of the first fault. A text list streams; JSON is read whole first.
[[nodiscard]] bool ReadModels(int fd, std::string_view name, const ReadOptions& options, Input* input,
                              std::string* error);

// The same for text in memory, which is only read.
[[nodiscard]] bool ReadModelsFromText(std::string_view text, std::string_view name, const ReadOptions& options,
                                      Input* input, std::string* error);

}  // namespace formats

#endif  // FORMATS_MODEL_INPUT_H_
