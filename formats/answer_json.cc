#include "formats/answer_json.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include "formats/json_printer.h"
#include "formats/message_types.h"

namespace formats {
namespace {

constexpr char kAnswerType[] = "modelservice.ClassifiedModelResponse";

// Our own printer writes the same text as protobuf's in a fraction of the
// time; what it declines goes to protobuf's. Built once: its tables are only
// read.
const JsonAnswerPrinter& Printer() {
  static const JsonAnswerPrinter printer;
  return printer;
}

// Appends what it is given to a string: unlike protobuf's
// StringOutputStream, which resizes (and so writes) the whole capacity of
// the string, it touches only the bytes written.
class StringAppender final : public google::protobuf::io::CopyingOutputStream {
 public:
  explicit StringAppender(std::string* target) : target_(target) {}
  bool Write(const void* buffer, int size) override {
    target_->append(static_cast<const char*>(buffer), static_cast<size_t>(size));
    return true;
  }

 private:
  std::string* const target_;
};

// Passes on to `out` what it is given, less its first `skip` bytes: those
// that our printer has handed on already.
class SkippingStream final : public google::protobuf::io::CopyingOutputStream {
 public:
  SkippingStream(google::protobuf::io::ZeroCopyOutputStream* out, size_t skip) : out_(out), skip_(skip) {}
  bool Write(const void* buffer, int size) override {
    const char* text = static_cast<const char*>(buffer);
    size_t left = static_cast<size_t>(size);
    const size_t skipped = std::min(skip_, left);
    skip_ -= skipped;
    text += skipped;
    left -= skipped;
    while (left > 0) {
      void* data;
      int room;
      if (!out_->Next(&data, &room)) return false;
      const size_t n = std::min(left, static_cast<size_t>(room));
      std::memcpy(data, text, n);
      if (n < static_cast<size_t>(room)) out_->BackUp(room - static_cast<int>(n));
      text += n;
      left -= n;
    }
    return true;
  }

 private:
  google::protobuf::io::ZeroCopyOutputStream* const out_;
  size_t skip_;
};

// protobuf's printing of `answer` to `out`.
bool PrintByProtobuf(std::string_view answer, google::protobuf::io::ZeroCopyOutputStream* out, std::string* error) {
  // protobuf's printer takes a cut-off answer for a whole one; its top level
  // at least is checked first.
  if (!ForEachAnswerField(answer, [](uint32_t, std::string_view) { return true; })) {
    *error = "the answer cannot be decoded";
    return false;
  }
  google::protobuf::io::ArrayInputStream in(answer.data(), static_cast<int>(answer.size()));
  const google::protobuf::util::Status status =
      google::protobuf::util::BinaryToJsonStream(GeneratedTypes(), TypeUrlOf(kAnswerType), &in, out);
  if (!status.ok()) {
    *error = std::string(status.message());
    return false;
  }
  return true;
}

}  // namespace

// MessageToJsonString prints a message by encoding it and printing the
// encoding; the answer is encoded already, so it is printed straight away.
bool PrintAnswerJson(std::string_view answer, google::protobuf::io::ZeroCopyOutputStream* out, std::string* error) {
  size_t written = 0;
  switch (Printer().Print(answer, out, &written)) {
    case JsonAnswerPrinter::Outcome::kPrinted: return true;
    case JsonAnswerPrinter::Outcome::kWriteFailed: return false;
    case JsonAnswerPrinter::Outcome::kDeclined: break;
  }
  SkippingStream skipping(out, written);
  google::protobuf::io::CopyingOutputStreamAdaptor rest(&skipping);
  return PrintByProtobuf(answer, &rest, error) && rest.Flush();
}

bool PrintAnswerJson(std::string_view answer, std::string* out, std::string* error) {
  const size_t start = out->size();
  if (Printer().Print(answer, out) == JsonAnswerPrinter::Outcome::kPrinted) return true;
  out->resize(start);
  bool printed;
  {
    StringAppender appender(out);
    google::protobuf::io::CopyingOutputStreamAdaptor json(&appender);
    printed = PrintByProtobuf(answer, &json, error) && json.Flush();
  }
  if (!printed) out->resize(start);
  return printed;
}

bool PrintMessageJson(const google::protobuf::Message& message, std::string* out, std::string* error, bool indented) {
  if (!indented && message.GetDescriptor()->full_name() == kAnswerType) {
    return PrintAnswerJson(message.SerializeAsString(), out, error);
  }
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = indented;
  std::string json;
  const google::protobuf::util::Status status = google::protobuf::util::MessageToJsonString(message, &json, options);
  if (!status.ok()) {
    *error = std::string(status.message());
    return false;
  }
  out->append(json);
  return true;
}

}  // namespace formats
