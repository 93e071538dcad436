// A fast printer of an encoded ClassifiedModelResponse as JSON, writing
// exactly the text that protobuf's util::BinaryToJsonStream writes with its
// default options: members in the order of the encoding, lowerCamelCase
// names, consecutive elements of a repeated field as one array, doubles as
// protobuf formats them and strings escaped as protobuf escapes them. It
// prints, in one pass, only encodings it fully understands, and declines the
// rest on the spot; the caller leaves those to protobuf's printer.
#ifndef FORMATS_JSON_PRINTER_H_
#define FORMATS_JSON_PRINTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream.h>

namespace formats {

class JsonAnswerPrinter {
 public:
  enum class Outcome {
    kPrinted,
    // The answer holds what the printer does not know: a field that is not
    // the answer's or not of its declared wire type, a string that is not
    // UTF-8, a map entry that is not a key then a value, nesting too deep,
    // broken framing.
    kDeclined,
    kWriteFailed,  // the output stream refused the text
  };

  // Builds the member tables from the descriptors of the answer's messages.
  // Text for a stream is handed on in pieces of about `flushBytes`.
  explicit JsonAnswerPrinter(size_t flushBytes = 64 * 1024);
  ~JsonAnswerPrinter();
  JsonAnswerPrinter(const JsonAnswerPrinter&) = delete;
  JsonAnswerPrinter& operator=(const JsonAnswerPrinter&) = delete;

  // Appends the JSON text of `answer` to `out`. When declined, `out` holds
  // its old text followed by some unspecified text.
  Outcome Print(std::string_view answer, std::string* out) const;

  // Writes the JSON text of `answer` to `out`; `*written` is set to the
  // number of bytes handed to it. When declined, those bytes are a prefix of
  // the text that protobuf's printer writes for the answer, so that it can
  // take over from there.
  Outcome Print(std::string_view answer, google::protobuf::io::ZeroCopyOutputStream* out, size_t* written) const;

 private:
  struct Message;
  class Writer;

  // Prints the message encoded in [at, end), advancing `at`; false to decline.
  bool walk(const Message& message, const char*& at, const char* end, int depth, Writer& writer) const;
  const Message* messageFor(const google::protobuf::Descriptor* descriptor);

  const size_t flushBytes_;
  std::vector<std::unique_ptr<Message>> messages_;
  std::vector<const google::protobuf::Descriptor*> descriptors_;  // of messages_, in step
  const Message* answer_ = nullptr;
};

}  // namespace formats

#endif  // FORMATS_JSON_PRINTER_H_
