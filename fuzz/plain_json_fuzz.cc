// model-classify's fast JSON transcoder on arbitrary text, against
// protobuf's JSON parser: whatever the transcoder accepts, protobuf must
// accept too and encode to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver_util.h>

#include "formats/plain_json.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The streaming path's reading of `text`: without a byte order mark, and a
// bare array wrapped as the models member.
bool ProtobufBytes(std::string_view text, std::string* bytes) {
  static auto* const resolver = google::protobuf::util::NewTypeResolverForDescriptorPool(
      "type.googleapis.com", google::protobuf::DescriptorPool::generated_pool());
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::string json(text);
  const size_t first = json.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && json[first] == '[') json = "{\"models\":" + json + "}";
  google::protobuf::io::ArrayInputStream in(json.data(), static_cast<int>(json.size()));
  google::protobuf::io::StringOutputStream out(bytes);
  return google::protobuf::util::JsonToBinaryStream(resolver, "type.googleapis.com/modelservice.LoadedModelList", &in,
                                                    &out)
      .ok();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static formats::PlainJsonTranscoder transcoder;
  std::string fast;
  size_t models = 0;
  if (!transcoder.Transcode(text, {}, &fast, &models)) return 0;
  std::string expected;
  fuzz::Check(ProtobufBytes(text, &expected), "accepted what protobuf refuses", text);
  fuzz::Check(fast == expected, "encoded otherwise than protobuf", text);
  return 0;
}
