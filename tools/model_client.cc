// A small command-line client for the service: reads a request as JSON on
// standard input (proto3 JSON mapping, e.g. {"models":[{"id":"gpt-4o"}]}),
// sends it and prints the answer as JSON (proto3 JSON mapping, indented).
//
//   model_client [-addr host:port] [-criteria | -group] [-deadline 2s]
//                [-tls-ca FILE [-tls-cert FILE -tls-key FILE]] < request.json
//   model_client -version | -h
//
// Without a call flag the request is a LoadedModelList for ClassifyModels;
// with -criteria, a ClassificationCriteria for ClassifyModelsWithCriteria;
// with -group, a GroupModelsRequest ({"models": [...], "criteria": {...}})
// for GroupModels. -tls-ca calls a service with TLS, trusting the PEM CA
// certificates of FILE; -tls-cert and -tls-key add the client certificate
// that mutual TLS asks for. Exit status: 0 answered, 1 the call failed, 2 bad
// flags, files or request JSON.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>
#include "formats/answer_json.h"

#include "base/flag_reader.h"
#include "base/version.h"
#include "host/flags.h"
#include "models/message_limits.h"
#include "models/proto/grouping.grpc.pb.h"
#include "models/proto/models.grpc.pb.h"

namespace {

// The flags choose one of these, and main's switch turns it into a stub method and a request type.
// A new value needs a flag in ParseArguments, a case in that switch and a line in kUsage.
enum class Method { kClassifyModels, kClassifyModelsWithCriteria, kGroupModels };

struct Options {
  std::string address = "localhost:8090";
  Method method = Method::kClassifyModels;
  std::optional<std::chrono::nanoseconds> deadline;
  std::string tlsCa, tlsCert, tlsKey;
  bool help = false;
  bool version = false;
};

constexpr char kUsage[] =
    "usage: model_client [flags] < request.json\n"
    "  -addr host:port     the service to call (default localhost:8090)\n"
    "  -criteria           send a ClassificationCriteria to ClassifyModelsWithCriteria\n"
    "  -group              send a GroupModelsRequest ({\"models\": [...], \"criteria\": {...}}) to GroupModels\n"
    "  -deadline DURATION  give up after this long, such as 500ms, 2s or 1m30s (default: no deadline)\n"
    "  -tls-ca FILE        call over TLS, trusting the PEM CA certificates in FILE\n"
    "  -tls-cert FILE      with -tls-key: the client certificate that mutual TLS asks for\n"
    "  -tls-key FILE       the client certificate's private key\n"
    "  -version            print the version and the commit it was built from, and exit\n"
    "  -h, -help           print this list and exit\n"
    "Without -criteria or -group the request is a LoadedModelList for ClassifyModels.\n";

// The options, or a message saying what is wrong with the arguments.
std::optional<Options> ParseArguments(int argc, char** argv, std::string* error) {
  Options options;
  bool methodGiven = false;
  auto setMethod = [&](Method method) {
    if (methodGiven && options.method != method) {
      *error = "-criteria and -group exclude each other";
      return false;
    }
    options.method = method;
    methodGiven = true;
    return true;
  };
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  base::FlagReader reader(args);
  while (const std::optional<base::Argument> arg = reader.Next()) {
    // -flag and --flag alike; there are no operands.
    const std::string_view name = arg->flag() ? arg->name : std::string_view();
    const bool bare = !arg->inlineValue;
    auto takeValue = [&]() -> std::optional<std::string_view> {
      const std::optional<std::string_view> value = reader.Value();
      if (!value) *error = "flag needs an argument: -" + std::string(name);
      return value;
    };
    if (name == "h" || name == "help") {
      options.help = true;
    } else if (name == "version" && bare) {
      options.version = true;
    } else if (name == "criteria" && bare) {
      if (!setMethod(Method::kClassifyModelsWithCriteria)) return std::nullopt;
    } else if (name == "group" && bare) {
      if (!setMethod(Method::kGroupModels)) return std::nullopt;
    } else if (name == "addr") {
      const std::optional<std::string_view> address = takeValue();
      if (!address) return std::nullopt;
      options.address = std::string(*address);
    } else if (name == "deadline") {
      const std::optional<std::string_view> text = takeValue();
      if (!text) return std::nullopt;
      // The service's own reading of durations; a deadline must be positive.
      options.deadline = host::ParseDuration(*text);
      if (!options.deadline || options.deadline->count() <= 0) {
        *error = "invalid value \"" + std::string(*text) + "\" for -deadline: a positive duration such as 500ms or 2s";
        return std::nullopt;
      }
    } else if (name == "tls-ca" || name == "tls-cert" || name == "tls-key") {
      const std::optional<std::string_view> file = takeValue();
      if (!file) return std::nullopt;
      std::string& target = name == "tls-ca" ? options.tlsCa : name == "tls-cert" ? options.tlsCert : options.tlsKey;
      target = std::string(*file);
    } else {
      *error = "flag provided but not defined: " + std::string(arg->text);
      return std::nullopt;
    }
  }
  if (options.tlsCert.empty() != options.tlsKey.empty() || (!options.tlsCert.empty() && options.tlsCa.empty())) {
    *error = "-tls-cert and -tls-key come together, and with -tls-ca";
    return std::nullopt;
  }
  return options;
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || !in.is_open()) {
    std::cerr << "cannot read " << path << "\n";
    return false;
  }
  return true;
}

// Plaintext, or TLS when the options name a CA; null when a file cannot be read.
std::shared_ptr<grpc::ChannelCredentials> Credentials(const Options& options) {
  if (options.tlsCa.empty()) return grpc::InsecureChannelCredentials();
  grpc::SslCredentialsOptions ssl;
  if (!ReadFile(options.tlsCa, &ssl.pem_root_certs)) return nullptr;
  if (!options.tlsCert.empty() &&
      !(ReadFile(options.tlsCert, &ssl.pem_cert_chain) && ReadFile(options.tlsKey, &ssl.pem_private_key))) {
    return nullptr;
  }
  return grpc::SslCredentials(ssl);
}

// Sends `json` as a Request through `call` and prints the answer.
template <typename Request, typename Call>
int Send(const std::string& json, const Options& options, Call call) {
  Request request;
  google::protobuf::util::Status parsed = google::protobuf::util::JsonStringToMessage(json, &request);
  if (!parsed.ok()) {
    std::cerr << "bad request JSON: " << parsed.ToString() << "\n";
    return 2;
  }
  grpc::ClientContext context;
  if (options.deadline) context.set_deadline(std::chrono::system_clock::now() + *options.deadline);
  modelservice::ClassifiedModelResponse response;
  const grpc::Status status = call(&context, request, &response);
  if (!status.ok()) {
    std::cerr << "call failed: " << status.error_code() << " " << status.error_message() << "\n";
    // A service under mutual TLS ends the handshake of a client without a
    // certificate, which gRPC tells only as a closed socket.
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE && !options.tlsCa.empty() && options.tlsCert.empty() &&
        status.error_message().find("Socket closed") != std::string::npos) {
      std::cerr << "(a service that requires client certificates closes the connection at once: "
                   "give -tls-cert and -tls-key)\n";
    }
    return 1;
  }
  // Field names in lowerCamelCase, as the HTTP face and model-classify print them.
  std::string out;
  std::string error;
  (void)formats::PrintMessageJson(response, &out, &error, /*indented=*/true);
  std::cout << out;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<Options> options = ParseArguments(argc, argv, &error);
  if (!options) {
    std::cerr << error << "\n" << kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  if (options->version) {
    std::cout << base::VersionLine("model_client") << "\n";
    return 0;
  }
  const std::string json((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(static_cast<int>(models::kMaxMessageBytes));
  arguments.SetMaxSendMessageSize(static_cast<int>(models::kMaxMessageBytes));
  const std::shared_ptr<grpc::ChannelCredentials> credentials = Credentials(*options);
  if (credentials == nullptr) return 2;
  auto channel = grpc::CreateCustomChannel(options->address, credentials, arguments);
  auto classification = modelservice::ModelClassificationService::NewStub(channel);
  switch (options->method) {
    case Method::kClassifyModels:
      return Send<modelservice::LoadedModelList>(json, *options, [&](auto* context, auto& request, auto* response) {
        return classification->ClassifyModels(context, request, response);
      });
    case Method::kClassifyModelsWithCriteria:
      return Send<modelservice::ClassificationCriteria>(
          json, *options, [&](auto* context, auto& request, auto* response) {
            return classification->ClassifyModelsWithCriteria(context, request, response);
          });
    case Method::kGroupModels: {
      auto grouping = modelservice::ModelGroupingService::NewStub(channel);
      return Send<modelservice::GroupModelsRequest>(json, *options, [&](auto* context, auto& request, auto* response) {
        return grouping->GroupModels(context, request, response);
      });
    }
  }
  return 2;
}
