#include "formats/answer_json.h"

#include <memory>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver_util.h>

#include "formats/json_printer.h"

namespace formats {
namespace {

constexpr char kTypeUrlPrefix[] = "type.googleapis.com";
constexpr char kAnswerUrl[] = "type.googleapis.com/modelservice.ClassifiedModelResponse";

}  // namespace

// MessageToJsonString prints a message by encoding it and printing the
// encoding; the answer is encoded already, so it is printed straight away.
bool PrintAnswerJson(std::string_view answer, google::protobuf::io::ZeroCopyOutputStream* out, std::string* error) {
  // Our own printer writes the same text in about half the time; what it does
  // not know goes to protobuf's. Built once: its tables are only read.
  static const JsonAnswerPrinter printer;
  if (printer.CanPrint(answer)) return printer.Print(answer, out);
  // protobuf's printer takes a cut-off answer for a whole one; its top level
  // at least is checked first.
  if (!ForEachAnswerField(answer, [](uint32_t, std::string_view) { return true; })) {
    *error = "the answer cannot be decoded";
    return false;
  }
  const std::unique_ptr<google::protobuf::util::TypeResolver> resolver(
      google::protobuf::util::NewTypeResolverForDescriptorPool(kTypeUrlPrefix,
                                                               google::protobuf::DescriptorPool::generated_pool()));
  google::protobuf::io::ArrayInputStream in(answer.data(), static_cast<int>(answer.size()));
  const google::protobuf::util::Status status =
      google::protobuf::util::BinaryToJsonStream(resolver.get(), kAnswerUrl, &in, out);
  if (!status.ok()) {
    *error = std::string(status.message());
    return false;
  }
  return true;
}

}  // namespace formats
