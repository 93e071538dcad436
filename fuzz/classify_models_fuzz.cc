// Whole calls on arbitrary request bytes, with the log going nowhere. The
// input is laid out as [criteria length][criteria bytes][list bytes]:
// - the list bytes go through ClassifyModels as the server runs it (bytes in,
//   encoded answer out), which must accept exactly what protobuf's own parser
//   accepts, and whose answer must be the bytes of the answer built as
//   messages from the parsed list;
// - the same models, as internal records attached under "models", go through
//   ClassifyModelsWithCriteria with the criteria from the front of the input,
//   which must leave the records as they were.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_handler.h"
#include "handlers/call_context.h"
#include "handlers/classification_handler.h"
#include "models/conversions.h"
#include "models/proto/models.pb.h"
#include "tests/fixtures/model_mix.h"

namespace {

// The number of models at the leaves of a provider > type > version tree;
// fails when a level is misnamed or models sit above the leaves.
int LeafModels(const modelservice::HierarchicalModelGroup& group, int level) {
  static const char* const kLevels[] = {"provider", "type", "version"};
  fuzz::Check(level < 3 && group.group_name() == kLevels[level], "tree level misnamed", group.group_name());
  if (level == 2) {
    fuzz::Check(group.children_size() == 0, "version group with children");
    return group.models_size();
  }
  fuzz::Check(group.models_size() == 0, "models above the leaves");
  int count = 0;
  for (const auto& child : group.children()) count += LeafModels(child, level + 1);
  return count;
}

int TreeModels(const modelservice::ClassifiedModelResponse& response) {
  int count = 0;
  for (const auto& root : response.hierarchical_groups()) count += LeafModels(root, 0);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  google::protobuf::SetLogHandler(nullptr);  // parse failures would flood the output
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Logging on, so that the request dump runs too.
  const handlers::ModelClassificationHandler& handler = fuzz::QuietHandler(true);
  FuzzedDataProvider input(data, size);
  const size_t criteriaLength = input.ConsumeIntegral<uint8_t>();
  const std::string criteriaBytes = input.ConsumeBytesAsString(criteriaLength);
  const std::string listBytes = input.ConsumeRemainingBytesAsString();

  modelservice::LoadedModelList request;
  const bool parses = request.ParseFromString(listBytes);
  std::unique_ptr<handlers::SerializedAnswer> answer = handler.ClassifyModels(listBytes, {});
  if (answer->code() == models::CallCode::kInvalidRequest) {
    fuzz::Check(!parses, "refused a request that protobuf parses", answer->error());
    return 0;
  }
  if (answer->code() == models::CallCode::kTooLarge) return 0;
  fuzz::Check(answer->code() == models::CallCode::kOk, "unexpected outcome", answer->error());
  fuzz::Check(parses, "answered a request that protobuf rejects");
  std::string encoded(answer->size(), '\0');
  {
    google::protobuf::io::ArrayOutputStream stream(encoded.data(), static_cast<int>(encoded.size()));
    fuzz::Check(answer->WriteTo(&stream), "the answer could not be written", answer->error());
    fuzz::Check(stream.ByteCount() == static_cast<int64_t>(encoded.size()), "the answer's size was wrong");
  }
  modelservice::ClassifiedModelResponse built;
  handler.ClassifyModels(request, &built);
  fuzz::Check(built.available_properties_size() == 5, "catalogue missing");
  fuzz::Check(TreeModels(built) == request.models_size(), "models lost or added in the tree");
  fuzz::Check(encoded == fixtures::Canonical(built), "the encoded answer differs from the answer built as messages");

  modelservice::ClassificationCriteria criteria;
  if (!criteria.ParseFromString(criteriaBytes)) criteria.Clear();
  models::LoadedModelList attached;
  attached.Models = fixtures::RecordsFrom(request);
  std::vector<std::string> before;
  for (const models::ModelRef& record : attached.Models) {
    modelservice::Model wire;
    models::ModelToProto(*record, &wire);
    before.push_back(fixtures::Canonical(wire));
  }
  handlers::CallContext context;
  context.SetValue(handlers::kModelsKey, attached);
  modelservice::ClassifiedModelResponse response;
  handler.ClassifyModelsWithCriteria(context, criteria, &response);
  fuzz::Check(response.error_message().empty(), "criteria call reported an error", response.error_message());
  fuzz::Check(TreeModels(response) <= request.models_size(), "criteria tree has more models than attached");
  for (size_t i = 0; i < attached.Models.size(); ++i) {
    modelservice::Model wire;
    models::ModelToProto(*attached.Models[i], &wire);
    fuzz::Check(fixtures::Canonical(wire) == before[i], "the criteria call changed an attached record");
  }
  return 0;
}
