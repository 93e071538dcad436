// The answer of model-classify, a serialized ClassifiedModelResponse, written
// in one of three formats. The answer is read one top-level group at a time,
// so writing holds little besides the answer's bytes.
#ifndef CLI_OUTPUT_H_
#define CLI_OUTPUT_H_

#include <cstdio>
#include <string>
#include <string_view>

#include "base/result.h"

namespace cli {

enum class Format {
  // The proto3 JSON mapping of the answer (protobuf's JSON printer, as
  // util::MessageToJsonString writes it), one document and a line end.
  kJson,
  // An indented tree for reading: provider, type and version groups (or
  // "property: value" groups), then one line per model: identifier, context
  // size ("-" when unknown) and capabilities.
  kTree,
  // One line per model of the answer, in its order:
  // id TAB provider TAB series TAB type TAB version TAB context size.
  kIds,
};

// Writes the serialized ClassifiedModelResponse `answer` to `out` in
// `format`. Texts of the models are written with control characters
// escaped, so that a name cannot break a line or a column. A failure says
// whether the answer could not be read or not be written.
base::Result<base::Done> WriteAnswer(std::string_view answer, Format format, std::FILE* out);

}  // namespace cli

#endif  // CLI_OUTPUT_H_
