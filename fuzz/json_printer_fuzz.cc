// model-classify's fast JSON printer on arbitrary bytes as an encoded
// answer, against protobuf's printer: whatever it accepts, protobuf must
// print too, to the very same text.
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
  static const formats::JsonAnswerPrinter printer;
  static auto* const resolver = google::protobuf::util::NewTypeResolverForDescriptorPool(
      "type.googleapis.com", google::protobuf::DescriptorPool::generated_pool());
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  if (!printer.CanPrint(answer)) return 0;
  std::string fast;
  {
    google::protobuf::io::StringOutputStream out(&fast);
    fuzz::Check(printer.Print(answer, &out), "accepted but not printed");
  }
  std::string expected;
  google::protobuf::io::ArrayInputStream in(answer.data(), static_cast<int>(answer.size()));
  google::protobuf::io::StringOutputStream out(&expected);
  fuzz::Check(google::protobuf::util::BinaryToJsonStream(
                  resolver, "type.googleapis.com/modelservice.ClassifiedModelResponse", &in, &out)
                  .ok(),
              "accepted what protobuf refuses", fast);
  fuzz::Check(fast == expected, "printed otherwise than protobuf", fast + "\n" + expected);
  return 0;
}
