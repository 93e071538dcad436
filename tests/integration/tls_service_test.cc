// The real binary with TLS on its gRPC port, called by gRPC clients with
// certificates made for the test: TLS and mutual TLS clients, plaintext and
// untrusted clients refused, a certificate reloaded on SIGHUP reaching new
// connections while an open one keeps going, and bad files refused at start.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "models/proto/models.grpc.pb.h"
#include "service_helpers.h"
#include "test_certificates.h"
#include "tests/cli/command_runner.h"

namespace {

using integration::ServiceProcess;
using modelservice::ModelClassificationService;
using namespace std::chrono_literals;

// What a client brings to the connection.
struct Client {
  std::string trustedCa = "ca";  // "": a plaintext client
  std::string certificate;       // "": none
};

// The outcome of one call on a channel.
struct Answer {
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string serverSerial;  // of the certificate the connection was shown
};

class TlsServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    files_.Replace("server-one.pem", "served.pem");
    files_.Replace("server-one.key", "served.key");
  }

  std::vector<std::string> TlsArgs(bool mutual) const {
    std::vector<std::string> args = {"-port",    std::to_string(port_),    "-tls-cert", files_.Path("served.pem"),
                                     "-tls-key", files_.Path("served.key")};
    if (mutual) args.insert(args.end(), {"-tls-client-ca", files_.Path("ca.pem")});
    return args;
  }

  // A channel with a connection of its own (channels do not share
  // connections with a local subchannel pool).
  std::shared_ptr<grpc::Channel> Channel(const Client& client) const {
    std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
    if (!client.trustedCa.empty()) {
      grpc::SslCredentialsOptions options;
      options.pem_root_certs = files_.Read(client.trustedCa + ".pem");
      if (!client.certificate.empty()) {
        options.pem_cert_chain = files_.Read(client.certificate + ".pem");
        options.pem_private_key = files_.Read(client.certificate + ".key");
      }
      credentials = grpc::SslCredentials(options);
    }
    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_), credentials, arguments);
  }

  static Answer Call(const std::shared_ptr<grpc::Channel>& channel) {
    auto stub = ModelClassificationService::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    modelservice::LoadedModelList request;
    request.add_models()->set_id("gpt-4o");
    modelservice::ClassifiedModelResponse response;
    grpc::Status status = stub->ClassifyModels(&context, request, &response);
    Answer answer{status.error_code(), ""};
    if (status.ok() && response.hierarchical_groups_size() == 0) answer.code = grpc::StatusCode::INTERNAL;
    if (auto auth = context.auth_context(); auth != nullptr) {
      for (const grpc::string_ref& pem : auth->FindPropertyValues("x509_pem_cert")) {
        answer.serverSerial = tlstest::SerialOfPem(std::string(pem.data(), pem.size()));
      }
    }
    return answer;
  }

  static void Stop(ServiceProcess& service) {
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(30s), 0);
  }

  tlstest::TestCertificates files_;
  const int port_ = integration::FreePort();
};

TEST_F(TlsServiceTest, AnswersTlsClientsAndRefusesPlaintextAndUntrustedOnes) {
  auto service = integration::StartService(port_, TlsArgs(false));
  EXPECT_TRUE(service->err().WaitFor("TLS is on: subject \"CN=server one\", serial 1001", 10s));
  struct Case {
    const char* id;
    Client client;
    grpc::StatusCode code;
  } cases[] = {
      {"TLS client trusting the CA", {"ca", ""}, grpc::StatusCode::OK},
      {"TLS client with a certificate it is not asked for", {"ca", "client"}, grpc::StatusCode::OK},
      {"plaintext client", {"", ""}, grpc::StatusCode::UNAVAILABLE},
      {"TLS client trusting another CA", {"other-ca", ""}, grpc::StatusCode::UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Answer answer = Call(Channel(c.client));
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.serverSerial, c.code == grpc::StatusCode::OK ? "1001" : "");
  }
  Stop(*service);
}

TEST_F(TlsServiceTest, MutualTlsAnswersOnlyClientsCertifiedByTheClientCa) {
  auto service = integration::StartService(port_, TlsArgs(true));
  EXPECT_TRUE(service->err().WaitFor("client certificates required (1 CA)", 10s));
  struct Case {
    const char* id;
    Client client;
    grpc::StatusCode code;
  } cases[] = {
      {"client certified by the CA", {"ca", "client"}, grpc::StatusCode::OK},
      {"client without a certificate", {"ca", ""}, grpc::StatusCode::UNAVAILABLE},
      {"client certified by another CA", {"ca", "stranger"}, grpc::StatusCode::UNAVAILABLE},
      {"plaintext client", {"", ""}, grpc::StatusCode::UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Call(Channel(c.client)).code, c.code);
  }
  Stop(*service);
}

TEST_F(TlsServiceTest, ModelClientCallsUnderMutualTls) {
  auto service = integration::StartService(port_, TlsArgs(true));
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  const std::string request = R"({"models":[{"id":"gpt-4o"}]})";
  struct Case {
    const char* id;
    std::vector<std::string> args;
    int status;
    std::string output;  // in standard output on success, else in standard error
  } cases[] = {
      {"with the client certificate",
       {"-tls-ca", files_.Path("ca.pem"), "-tls-cert", files_.Path("client.pem"), "-tls-key",
        files_.Path("client.key")},
       0,
       "\"id\": \"gpt-4o\""},
      {"without a certificate", {"-tls-ca", files_.Path("ca.pem")}, 1, "call failed: 14 "},
      {"plaintext", {}, 1, "call failed: 14 "},
      {"key without certificate",
       {"-tls-ca", files_.Path("ca.pem"), "-tls-key", files_.Path("client.key")},
       2,
       "usage"},
      {"CA file missing", {"-tls-ca", files_.Path("missing.pem")}, 2, "cannot read " + files_.Path("missing.pem")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<std::string> args = {"-addr", address};
    args.insert(args.end(), c.args.begin(), c.args.end());
    cli_test::CommandResult result = cli_test::RunCommand(MODEL_CLIENT_BINARY, args, request);
    EXPECT_EQ(result.status, c.status) << result.err;
    const std::string& where = c.status == 0 ? result.out : result.err;
    EXPECT_NE(where.find(c.output), std::string::npos) << where;
  }
  Stop(*service);
}

TEST_F(TlsServiceTest, SighupReloadReachesNewConnectionsWithoutDroppingOpenOnes) {
  auto service = integration::StartService(port_, TlsArgs(true));
  const Client client{"ca", "client"};
  std::shared_ptr<grpc::Channel> open = Channel(client);
  ASSERT_EQ(Call(open).serverSerial, "1001");

  files_.Replace("server-two.pem", "served.pem");
  files_.Replace("server-two.key", "served.key");
  service->Signal(SIGHUP);
  ASSERT_TRUE(service->err().WaitFor("TLS certificate reloaded on SIGHUP: subject \"CN=server two\", serial 1002", 10s))
      << service->err().Text();

  Answer fresh = Call(Channel(client));
  EXPECT_EQ(fresh.code, grpc::StatusCode::OK);
  EXPECT_EQ(fresh.serverSerial, "1002");
  // The open connection goes on with the certificate it began with: it was
  // neither dropped nor made again.
  Answer again = Call(open);
  EXPECT_EQ(again.code, grpc::StatusCode::OK);
  EXPECT_EQ(again.serverSerial, "1001");

  // A broken pair on the next SIGHUP is refused; the service goes on with the last good one.
  files_.Write("served.key", "garbage\n");
  service->Signal(SIGHUP);
  ASSERT_TRUE(
      service->err().WaitFor("TLS reload on SIGHUP failed, still serving the certificate loaded before: key \"" +
                                 files_.Path("served.key") + "\": no private key found (PEM expected)",
                             10s))
      << service->err().Text();
  EXPECT_EQ(Call(Channel(client)).serverSerial, "1002");
  Stop(*service);
}

TEST_F(TlsServiceTest, BadFilesEndTheStartWithTheReason) {
  files_.Write("empty.pem", "");
  struct Case {
    const char* id;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"certificate missing",
       {"-tls-cert", files_.Path("missing.pem"), "-tls-key", files_.Path("served.key")},
       1,
       "Failed to load TLS certificate \"" + files_.Path("missing.pem") + "\": No such file or directory\n"},
      {"key of another certificate",
       {"-tls-cert", files_.Path("served.pem"), "-tls-key", files_.Path("client.key")},
       1,
       "Failed to load TLS key \"" + files_.Path("client.key") + "\": does not belong to certificate \"" +
           files_.Path("served.pem") + "\"\n"},
      {"client CA without certificates",
       {"-tls-cert", files_.Path("served.pem"), "-tls-key", files_.Path("served.key"), "-tls-client-ca",
        files_.Path("empty.pem")},
       1,
       "Failed to load TLS client CA \"" + files_.Path("empty.pem") + "\": no certificate found (PEM expected)\n"},
      {"certificate without key", {"-tls-cert", files_.Path("served.pem")}, 2, "-tls-cert needs -tls-key\n"},
      {"client CA without certificate",
       {"-tls-client-ca", files_.Path("ca.pem")},
       2,
       "-tls-client-ca needs -tls-cert and -tls-key\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<std::string> args = {"-port", std::to_string(port_)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServiceProcess service(args);
    EXPECT_EQ(service.WaitExit(30s), c.status);
    EXPECT_TRUE(service.err().WaitForEnd(10s));
    EXPECT_NE(service.err().Text().find(c.message), std::string::npos) << service.err().Text();
    EXPECT_EQ(service.out().Text(), "") << "no banner before the files are read";
  }
}

}  // namespace
