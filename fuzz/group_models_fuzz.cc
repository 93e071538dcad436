// GroupModels on arbitrary request bytes, with the log going nowhere. The
// handler must accept exactly what protobuf's own parser accepts as a
// GroupModelsRequest, and its encoded answer must be the bytes of the
// criteria call built as messages over the parsed models and criteria.
#include <cstddef>
#include <cstdint>
#include <string>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_handler.h"
#include "handlers/classification_handler.h"
#include "models/proto/grouping.pb.h"
#include "tests/fixtures/model_mix.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  google::protobuf::SetLogHandler(nullptr);  // parse failures would flood the output
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const handlers::ModelClassificationHandler& handler = fuzz::QuietHandler(false);
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  modelservice::GroupModelsRequest request;
  const bool parses = request.ParseFromString(bytes);
  std::unique_ptr<handlers::SerializedAnswer> answer = handler.GroupModels(bytes, {});
  if (answer->code() == models::CallCode::kInvalidRequest) {
    fuzz::Check(!parses, "refused a request that protobuf parses", answer->error());
    return 0;
  }
  fuzz::Check(parses, "took a request that protobuf rejects");
  if (answer->code() == models::CallCode::kTooLarge) return 0;
  fuzz::Check(answer->code() == models::CallCode::kOk, "unexpected outcome", answer->error());
  std::string encoded(answer->size(), '\0');
  {
    google::protobuf::io::ArrayOutputStream stream(encoded.data(), static_cast<int>(encoded.size()));
    fuzz::Check(answer->WriteTo(&stream), "the answer could not be written", answer->error());
    fuzz::Check(stream.ByteCount() == static_cast<int64_t>(encoded.size()), "the answer's size was wrong");
  }
  modelservice::ClassifiedModelResponse built;
  handler.ClassifyModelsWithCriteria(request.models(), request.criteria(), &built);
  fuzz::Check(encoded == fixtures::Canonical(built), "the encoded answer differs from the answer built as messages");
  return 0;
}
