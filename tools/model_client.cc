// A small command-line client for the service: reads a request as JSON on
// standard input (proto3 JSON mapping, e.g. {"models":[{"id":"gpt-4o"}]}),
// sends it and prints the answer as JSON.
//
//   model_client [-addr host:port] [-criteria] < request.json
//   model_client -version | -h
//
// Without -criteria the request is a LoadedModelList for ClassifyModels; with
// it, a ClassificationCriteria for ClassifyModelsWithCriteria.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>

#include "base/version.h"
#include "models/message_limits.h"
#include "models/proto/models.grpc.pb.h"

namespace {

template <typename Request>
int Call(modelservice::ModelClassificationService::Stub& stub, const std::string& json) {
  Request request;
  google::protobuf::util::Status parsed = google::protobuf::util::JsonStringToMessage(json, &request);
  if (!parsed.ok()) {
    std::cerr << "bad request JSON: " << parsed.ToString() << "\n";
    return 2;
  }
  grpc::ClientContext context;
  modelservice::ClassifiedModelResponse response;
  grpc::Status status;
  if constexpr (std::is_same_v<Request, modelservice::ClassificationCriteria>) {
    status = stub.ClassifyModelsWithCriteria(&context, request, &response);
  } else {
    status = stub.ClassifyModels(&context, request, &response);
  }
  if (!status.ok()) {
    std::cerr << "call failed: " << status.error_code() << " " << status.error_message() << "\n";
    return 1;
  }
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  options.preserve_proto_field_names = true;
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(response, &out, options);
  std::cout << out;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "localhost:8090";
  bool criteria = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-addr" && i + 1 < argc) {
      address = argv[++i];
    } else if (arg == "-criteria") {
      criteria = true;
    } else if (arg == "-version" || arg == "--version") {
      std::cout << base::VersionLine("model_client") << "\n";
      return 0;
    } else if (arg == "-h" || arg == "-help" || arg == "--help") {
      std::cout << "usage: " << argv[0] << " [-addr host:port] [-criteria] < request.json\n";
      return 0;
    } else {
      std::cerr << "usage: " << argv[0] << " [-addr host:port] [-criteria] < request.json\n";
      return 2;
    }
  }
  const std::string json((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(static_cast<int>(models::kMaxMessageBytes));
  arguments.SetMaxSendMessageSize(static_cast<int>(models::kMaxMessageBytes));
  auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
  auto stub = modelservice::ModelClassificationService::NewStub(channel);
  return criteria ? Call<modelservice::ClassificationCriteria>(*stub, json)
                  : Call<modelservice::LoadedModelList>(*stub, json);
}
