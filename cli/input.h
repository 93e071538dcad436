// The input of model-classify: a list of models in one of three forms,
// told apart by its first character, read into a serialized LoadedModelList
// as it streams in.
//
//   {"models": [{"id": ...}, ...]}  proto3 JSON of a LoadedModelList
//   [{"id": ...}, ...]              a JSON array of models
//   gpt-4o                          anything else: one identifier per line;
//   # a comment                     blank lines and lines starting with "#"
//                                   are skipped, blanks around a line dropped
#ifndef CLI_INPUT_H_
#define CLI_INPUT_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace cli {

enum class InputForm { kModelList, kModelArray, kIdentifiers };

struct Input {
  InputForm form = InputForm::kIdentifiers;
  std::string request;  // a serialized LoadedModelList
  size_t models = 0;
};

// Told the number of models read so far, now and then.
using ReadProgress = std::function<void(size_t models)>;

// Reads the models from the file descriptor `fd` to its end. False with
// `error` set when the input cannot be read or is not valid; the message
// starts with `name` and names the line, or the field, at fault.
[[nodiscard]] bool ReadModels(int fd, std::string_view name, const ReadProgress& progress, Input* input,
                              std::string* error);

}  // namespace cli

#endif  // CLI_INPUT_H_
