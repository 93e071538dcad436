// model-classify's fast JSON printer on arbitrary bytes as an encoded
// answer, against protobuf's printer: whatever it accepts, protobuf must
// print too, to the very same text; whatever it declines, the text it handed
// on before must be the start of protobuf's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver_util.h>

#include "formats/json_printer.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Text is handed on at every member's end, so that every prefix it hands
  // on is checked.
  static const formats::JsonAnswerPrinter printer(/*flushBytes=*/1);
  static auto* const resolver = google::protobuf::util::NewTypeResolverForDescriptorPool(
      "type.googleapis.com", google::protobuf::DescriptorPool::generated_pool());
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  std::string fast;
  size_t written = 0;
  formats::JsonAnswerPrinter::Outcome outcome;
  {
    google::protobuf::io::StringOutputStream out(&fast);
    outcome = printer.Print(answer, &out, &written);
  }
  fuzz::Check(outcome != formats::JsonAnswerPrinter::Outcome::kWriteFailed, "a string refused the text");
  fast.resize(written);
  std::string inMemory;
  const bool printed = outcome == formats::JsonAnswerPrinter::Outcome::kPrinted;
  fuzz::Check(printer.Print(answer, &inMemory) == outcome, "printed otherwise into a string");
  if (printed) fuzz::Check(inMemory == fast, "printed other text into a string", fast + "\n" + inMemory);
  std::string expected;
  google::protobuf::io::ArrayInputStream in(answer.data(), static_cast<int>(answer.size()));
  bool protobufPrinted;
  {
    google::protobuf::io::StringOutputStream out(&expected);
    protobufPrinted = google::protobuf::util::BinaryToJsonStream(
                          resolver, "type.googleapis.com/modelservice.ClassifiedModelResponse", &in, &out)
                          .ok();
  }
  if (printed) {
    fuzz::Check(protobufPrinted, "accepted what protobuf refuses", fast);
    fuzz::Check(fast == expected, "printed otherwise than protobuf", fast + "\n" + expected);
  } else if (protobufPrinted) {
    // protobuf's printer takes over from the text handed on.
    fuzz::Check(expected.compare(0, written, fast) == 0, "declined after text that protobuf does not write",
                fast + "\n" + expected);
  }
  return 0;
}
