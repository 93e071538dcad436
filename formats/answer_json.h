// Messages as proto3 JSON, the one way every part of the service prints them:
// character for character what protobuf's util::BinaryToJsonStream (and so
// util::MessageToJsonString) writes with default options. The answer of the
// classification calls, the one document that model-classify prints and the
// HTTP face sends most, goes through the project's own fast printer; what it
// declines, and every other message, through protobuf's.
#ifndef FORMATS_ANSWER_JSON_H_
#define FORMATS_ANSWER_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message.h>

#include "base/wire.h"

namespace formats {

// Writes the JSON of `answer` to `out`, without a line end. False with
// `error` set when the answer cannot be decoded; false with `error` empty
// when writing to `out` fails.
[[nodiscard]] bool PrintAnswerJson(std::string_view answer, google::protobuf::io::ZeroCopyOutputStream* out,
                                   std::string* error);

// Appends the JSON of `answer` to `out`, without a line end. False with
// `error` set when the answer cannot be decoded; `out` is then as it was.
[[nodiscard]] bool PrintAnswerJson(std::string_view answer, std::string* out, std::string* error);

// Appends the JSON of `message`, without a line end; with `indented`, laid
// out over lines as protobuf's add_whitespace option lays it out (protobuf's
// printer alone). False with `error` set when it cannot be printed.
[[nodiscard]] bool PrintMessageJson(const google::protobuf::Message& message, std::string* out, std::string* error,
                                    bool indented = false);

// Calls `field(number, bytes)` for each top-level field of the answer, all
// of which are length-delimited; stops at a false return. False when the
// answer's framing is broken, or `field` said so.
template <typename Field>
bool ForEachAnswerField(std::string_view answer, Field field) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(answer.data()),
                                            static_cast<int>(answer.size()));
  while (true) {
    uint32_t tag;
    if (!base::wire::ReadTag(in, &tag)) return false;
    if (tag == 0) return true;  // the clean end
    int length;
    if (base::wire::WireTypeOf(tag) != base::wire::WireType::kLengthDelimited || !base::wire::ReadSize(in, &length) ||
        !in.Skip(length)) {
      return false;
    }
    const std::string_view bytes = answer.substr(static_cast<size_t>(in.CurrentPosition() - length), length);
    if (!field(base::wire::FieldNumberOf(tag), bytes)) return false;
  }
}

}  // namespace formats

#endif  // FORMATS_ANSWER_JSON_H_
