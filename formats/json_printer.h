// A fast printer of an encoded ClassifiedModelResponse as JSON, writing
// exactly the text that protobuf's util::BinaryToJsonStream writes with its
// default options: members in the order of the encoding, lowerCamelCase
// names, consecutive elements of a repeated field as one array, doubles as
// protobuf formats them and strings escaped as protobuf escapes them. It
// prints only encodings it fully understands (CanPrint); the caller leaves
// anything else to protobuf's printer.
#ifndef FORMATS_JSON_PRINTER_H_
#define FORMATS_JSON_PRINTER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>

namespace formats {

class JsonAnswerPrinter {
 public:
  // Builds the member tables from the descriptors of the answer's messages.
  JsonAnswerPrinter();
  ~JsonAnswerPrinter();
  JsonAnswerPrinter(const JsonAnswerPrinter&) = delete;
  JsonAnswerPrinter& operator=(const JsonAnswerPrinter&) = delete;

  // True when every field of `answer` is known and of its declared wire
  // type, every string is valid UTF-8, every map entry holds a key and a
  // value, and the nesting is shallow enough.
  bool CanPrint(std::string_view answer) const;

  // Writes the JSON text of `answer`, which CanPrint accepted, to `out`.
  // False when writing fails.
  bool Print(std::string_view answer, google::protobuf::io::ZeroCopyOutputStream* out) const;

 private:
  struct Message;
  class Writer;

  // Walks one message; writes it when `writer` is set, else only checks.
  bool walk(const Message& message, std::string_view bytes, google::protobuf::io::CodedInputStream& in, int depth,
            Writer* writer) const;
  const Message* messageFor(const google::protobuf::Descriptor* descriptor);

  std::vector<std::unique_ptr<Message>> messages_;
  std::vector<const google::protobuf::Descriptor*> descriptors_;  // of messages_, in step
  const Message* answer_ = nullptr;
};

}  // namespace formats

#endif  // FORMATS_JSON_PRINTER_H_
