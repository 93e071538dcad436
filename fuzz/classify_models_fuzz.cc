// Whole calls on arbitrary request bytes, with the log going nowhere. The
// input is laid out as [criteria bytes][list bytes][criteria length]: the
// list bytes are parsed as the server parses a ClassifyModels body and, when
// they parse, go through ClassifyModels; the same models, as internal
// records attached under "models", go through ClassifyModelsWithCriteria
// with the criteria parsed from the front of the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <google/protobuf/stubs/logging.h>

#include "fuzz/fuzz_check.h"
#include "handlers/call_context.h"
#include "handlers/classification_handler.h"
#include "logging/logger.h"
#include "models/conversions.h"
#include "models/proto/models.pb.h"

namespace {

class NullSink final : public logging::LogSink {
 public:
  void Write(std::string_view) override {}
};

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
  static NullSink sink;
  logging::SetSink(&sink);
  google::protobuf::SetLogHandler(nullptr);  // parse failures would flood the output
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Logging on, so that the request dump runs too.
  static const handlers::ModelClassificationHandler handler(classifiers::NewModelClassifier(), true);
  FuzzedDataProvider input(data, size);
  const size_t criteriaLength = input.ConsumeIntegral<uint8_t>();
  const std::vector<uint8_t> criteriaBytes = input.ConsumeBytes<uint8_t>(criteriaLength);
  const std::vector<uint8_t> listBytes = input.ConsumeRemainingBytes<uint8_t>();

  modelservice::LoadedModelList request;
  if (!request.ParseFromArray(listBytes.data(), static_cast<int>(listBytes.size()))) return 0;
  {
    handlers::CallContext context;
    modelservice::ClassifiedModelResponse response;
    handler.ClassifyModels(context, request, &response);
    fuzz::Check(response.available_properties_size() == 5, "catalogue missing");
    fuzz::Check(response.error_message().empty(), "ClassifyModels reported an error", response.error_message());
    fuzz::Check(TreeModels(response) == request.models_size(), "models lost or added in the tree");
  }

  modelservice::ClassificationCriteria criteria;
  if (!criteria.ParseFromArray(criteriaBytes.data(), static_cast<int>(criteriaBytes.size()))) criteria.Clear();
  models::LoadedModelList attached;
  attached.Models = models::ModelsFromProto(request.models());
  handlers::CallContext context;
  context.SetValue(handlers::kModelsKey, std::move(attached));
  modelservice::ClassifiedModelResponse response;
  handler.ClassifyModelsWithCriteria(context, criteria, &response);
  fuzz::Check(response.error_message().empty(), "criteria call reported an error", response.error_message());
  fuzz::Check(TreeModels(response) <= request.models_size(), "criteria tree has more models than attached");
  return 0;
}
