// A small command-line client for the service: reads a request as JSON on
// standard input (proto3 JSON mapping, e.g. {"models":[{"id":"gpt-4o"}]}),
// sends it and prints the answer as JSON.
//
//   model_client [-addr host:port] [-criteria]
//                [-tls-ca FILE [-tls-cert FILE -tls-key FILE]] < request.json
//
// Without -criteria the request is a LoadedModelList for ClassifyModels; with
// it, a ClassificationCriteria for ClassifyModelsWithCriteria. -tls-ca calls a
// service with TLS, trusting the PEM CA certificates of FILE; -tls-cert and
// -tls-key add the client certificate that mutual TLS asks for.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>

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

constexpr const char* kUsage =
    " [-addr host:port] [-criteria] [-tls-ca FILE [-tls-cert FILE -tls-key FILE]] < request.json\n";

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || !in.is_open()) {
    std::cerr << "cannot read " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "localhost:8090";
  bool criteria = false;
  std::string tlsCa, tlsCert, tlsKey;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-addr" && i + 1 < argc) {
      address = argv[++i];
    } else if (arg == "-criteria") {
      criteria = true;
    } else if (arg == "-tls-ca" && i + 1 < argc) {
      tlsCa = argv[++i];
    } else if (arg == "-tls-cert" && i + 1 < argc) {
      tlsCert = argv[++i];
    } else if (arg == "-tls-key" && i + 1 < argc) {
      tlsKey = argv[++i];
    } else {
      std::cerr << "usage: " << argv[0] << kUsage;
      return 2;
    }
  }
  if (tlsCert.empty() != tlsKey.empty() || (!tlsCert.empty() && tlsCa.empty())) {
    std::cerr << "-tls-cert and -tls-key come together, and with -tls-ca\nusage: " << argv[0] << kUsage;
    return 2;
  }
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
  if (!tlsCa.empty()) {
    grpc::SslCredentialsOptions options;
    if (!ReadFile(tlsCa, &options.pem_root_certs)) return 2;
    if (!tlsCert.empty() &&
        !(ReadFile(tlsCert, &options.pem_cert_chain) && ReadFile(tlsKey, &options.pem_private_key))) {
      return 2;
    }
    credentials = grpc::SslCredentials(options);
  }
  const std::string json((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(static_cast<int>(models::kMaxMessageBytes));
  arguments.SetMaxSendMessageSize(static_cast<int>(models::kMaxMessageBytes));
  auto channel = grpc::CreateCustomChannel(address, credentials, arguments);
  auto stub = modelservice::ModelClassificationService::NewStub(channel);
  return criteria ? Call<modelservice::ClassificationCriteria>(*stub, json)
                  : Call<modelservice::LoadedModelList>(*stub, json);
}
