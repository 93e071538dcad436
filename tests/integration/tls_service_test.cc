// The real binary with TLS on its gRPC and HTTP ports, called by gRPC and
// HTTPS clients with certificates made for the test: TLS and mutual TLS
// clients, plaintext and untrusted clients refused, a certificate reloaded on
// SIGHUP reaching new connections while an open one keeps going, the stop
// with TLS connections open, and bad files refused at start.
#include <openssl/ssl.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "models/proto/models.grpc.pb.h"
#include "service_helpers.h"
#include "test_certificates.h"
#include "tests/cli/command_runner.h"
#include "tls/certificate_files.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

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

// One HTTP/1.1 connection to the service's HTTP port, over TLS unless the
// client is a plaintext one; every step bounded by a timeout.
class HttpConnection {
 public:
  // The answer to one request; status 0 when none came.
  struct Reply {
    int status = 0;
    std::string body;
    beast::error_code error;  // why none came
  };

  HttpConnection(const tlstest::TestCertificates& files, const Client& client, int port)
      : context_(asio::ssl::context::tls_client), tcp_(io_) {
    if (!client.trustedCa.empty()) {
      context_.load_verify_file(files.Path(client.trustedCa + ".pem"));
      context_.set_verify_mode(asio::ssl::verify_peer);
      if (!client.certificate.empty()) {
        context_.use_certificate_chain_file(files.Path(client.certificate + ".pem"));
        context_.use_private_key_file(files.Path(client.certificate + ".key"), asio::ssl::context::pem);
      }
      tls_.emplace(tcp_, context_);
      SSL_set1_host(tls_->native_handle(), "localhost");
    }
    tcp_.expires_after(std::chrono::seconds(10));
    tcp_.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                       [this](const beast::error_code& ec) { error_ = ec; });
    run();
    if (error_ || !tls_) return;
    tcp_.expires_after(std::chrono::seconds(10));
    tls_->async_handshake(asio::ssl::stream_base::client, [this](const beast::error_code& ec) { error_ = ec; });
    run();
    if (X509* shown = SSL_get0_peer_certificate(tls_->native_handle())) serverSerial_ = tls::SerialHex(shown);
  }

  // The serial number of the certificate the server showed; empty without TLS.
  const std::string& serverSerial() const { return serverSerial_; }
  // How the connection or its handshake failed; empty when they did not.
  const beast::error_code& error() const { return error_; }

  // Sends a request and reads its answer within `timeout`.
  Reply Request(bhttp::verb verb, const std::string& target, const std::string& body = "",
                std::chrono::seconds timeout = std::chrono::seconds(10)) {
    Reply reply;
    if (error_) {
      reply.error = error_;
      return reply;
    }
    bhttp::request<bhttp::string_body> request(verb, target, 11);
    request.set(bhttp::field::host, "localhost");
    if (verb == bhttp::verb::post) request.set(bhttp::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    bhttp::response<bhttp::string_body> response;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(1 << 30);
    tcp_.expires_after(timeout);
    auto exchange = [&](auto& stream) {
      bhttp::async_write(stream, request, [&](const beast::error_code& ec, size_t) {
        if (ec) {
          reply.error = ec;
          return;
        }
        bhttp::async_read(stream, buffer_, parser, [&](const beast::error_code& ec, size_t) { reply.error = ec; });
      });
    };
    if (tls_) {
      exchange(*tls_);
    } else {
      exchange(tcp_);
    }
    run();
    if (!reply.error) {
      reply.status = parser.get().result_int();
      reply.body = parser.get().body();
    }
    return reply;
  }

  // Sends a request without reading anything back.
  beast::error_code SendOnly(const std::string& target, const std::string& body) {
    bhttp::request<bhttp::string_body> request(bhttp::verb::post, target, 11);
    request.set(bhttp::field::host, "localhost");
    request.set(bhttp::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    beast::error_code error;
    tcp_.expires_after(std::chrono::seconds(30));
    bhttp::async_write(*tls_, request, [&](const beast::error_code& ec, size_t) { error = ec; });
    run();
    return error;
  }

  // Reads until the server ends the connection or `timeout` passes: eof when
  // it ended it cleanly (with TLS's close_notify), timeout when it did not.
  beast::error_code ReadToEnd(std::chrono::seconds timeout) {
    beast::error_code error;
    tcp_.expires_after(timeout);
    std::function<void()> readMore = [&] {
      auto done = [&](const beast::error_code& ec, size_t) {
        if (ec) {
          error = ec;
          return;
        }
        readMore();
      };
      buffer_.clear();
      if (tls_) {
        tls_->async_read_some(buffer_.prepare(4096), done);
      } else {
        tcp_.async_read_some(buffer_.prepare(4096), done);
      }
    };
    readMore();
    run();
    return error;
  }

 private:
  void run() {
    io_.restart();
    io_.run();
  }

  asio::io_context io_;
  asio::ssl::context context_;
  beast::tcp_stream tcp_;
  std::optional<beast::ssl_stream<beast::tcp_stream&>> tls_;
  beast::flat_buffer buffer_;
  beast::error_code error_;
  std::string serverSerial_;
};

constexpr const char* kClassifyBody = R"({"models":[{"id":"gpt-4o"}]})";

// The outcome of one classification over HTTPS on a new connection, as a
// gRPC code so that it compares with the gRPC face's.
Answer HttpCall(const tlstest::TestCertificates& files, const Client& client, int port) {
  HttpConnection connection(files, client, port);
  HttpConnection::Reply reply = connection.Request(bhttp::verb::post, "/v1/models:classify", kClassifyBody);
  Answer answer{grpc::StatusCode::UNAVAILABLE, connection.serverSerial()};
  if (reply.status == 200 && reply.body.find("\"gpt-4o\"") != std::string::npos) answer.code = grpc::StatusCode::OK;
  if (answer.code != grpc::StatusCode::OK) answer.serverSerial.clear();
  return answer;
}

class TlsServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    files_.Replace("server-one.pem", "served.pem");
    files_.Replace("server-one.key", "served.key");
  }

  std::vector<std::string> TlsArgs(bool mutual) const {
    std::vector<std::string> args = {"-port",     std::to_string(port_),     "-http-port", std::to_string(httpPort_),
                                     "-tls-cert", files_.Path("served.pem"), "-tls-key",   files_.Path("served.key")};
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
  const int httpPort_ = integration::FreePort();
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
    for (const Answer& answer : {Call(Channel(c.client)), HttpCall(files_, c.client, httpPort_)}) {
      EXPECT_EQ(answer.code, c.code);
      EXPECT_EQ(answer.serverSerial, c.code == grpc::StatusCode::OK ? "1001" : "");
    }
  }
  Stop(*service);
}

TEST_F(TlsServiceTest, MutualTlsAnswersOnlyClientsCertifiedByTheClientCa) {
  auto service = integration::StartService(port_, TlsArgs(true));
  EXPECT_TRUE(service->err().WaitFor("client certificates required (1 CA)", 10s));
  // A refusal is logged with what the client did wrong.
  struct Case {
    const char* id;
    Client client;
    grpc::StatusCode code;
    std::string grpcLine;  // the service's log line for the refusal on each port
    std::string httpLine;
  } cases[] = {
      {"client certified by the CA", {"ca", "client"}, grpc::StatusCode::OK, "", ""},
      {"client without a certificate",
       {"ca", ""},
       grpc::StatusCode::UNAVAILABLE,
       "gRPC port: a client without a certificate was refused: mutual TLS (-tls-client-ca) requires one\n",
       "HTTP port: a client without a certificate was refused: mutual TLS (-tls-client-ca) requires one (127.0.0.1:"},
      {"client certified by another CA",
       {"ca", "stranger"},
       grpc::StatusCode::UNAVAILABLE,
       "gRPC port: a client's certificate was refused: it is not issued by a CA of -tls-client-ca, or not valid now\n",
       "HTTP port: a client's certificate was refused: it is not issued by a CA of -tls-client-ca, or not valid now "
       "(127.0.0.1:"},
      {"plaintext client",
       {"", ""},
       grpc::StatusCode::UNAVAILABLE,
       "gRPC port: a client without TLS was refused: this port speaks TLS\n",
       "HTTP port: plain HTTP from 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Call(Channel(c.client)).code, c.code) << "over gRPC";
    EXPECT_EQ(HttpCall(files_, c.client, httpPort_).code, c.code) << "over HTTPS";
    for (const std::string& line : {c.grpcLine, c.httpLine}) {
      if (!line.empty()) {
        EXPECT_TRUE(service->err().WaitFor(line, 10s)) << line;
      }
    }
  }
  // Plain HTTP is told in plain HTTP what the port speaks.
  HttpConnection plain(files_, {"", ""}, httpPort_);
  const HttpConnection::Reply told = plain.Request(bhttp::verb::get, "/healthz");
  EXPECT_EQ(told.status, 400) << told.error.message();
  EXPECT_EQ(told.body, "this port speaks HTTPS: send the request with TLS\n");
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
      {"without a certificate",
       {"-tls-ca", files_.Path("ca.pem")},
       1,
       "call failed: 14 failed to connect to all addresses; last error: UNAVAILABLE: ipv4:127.0.0.1:" +
           std::to_string(port_) +
           ": Socket closed\n(a service that requires client certificates closes the connection at once: give "
           "-tls-cert and -tls-key)\n"},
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
  HttpConnection openHttp(files_, client, httpPort_);
  ASSERT_EQ(openHttp.Request(bhttp::verb::get, "/healthz").status, 200);
  ASSERT_EQ(openHttp.serverSerial(), "1001");

  files_.Replace("server-two.pem", "served.pem");
  files_.Replace("server-two.key", "served.key");
  service->Signal(SIGHUP);
  ASSERT_TRUE(service->err().WaitFor("TLS certificate reloaded on SIGHUP: subject \"CN=server two\", serial 1002", 10s))
      << service->err().Text();

  for (const Answer& fresh : {Call(Channel(client)), HttpCall(files_, client, httpPort_)}) {
    EXPECT_EQ(fresh.code, grpc::StatusCode::OK);
    EXPECT_EQ(fresh.serverSerial, "1002");
  }
  // The open connections go on with the certificate they began with: they
  // were neither dropped nor made again.
  Answer again = Call(open);
  EXPECT_EQ(again.code, grpc::StatusCode::OK);
  EXPECT_EQ(again.serverSerial, "1001");
  EXPECT_EQ(openHttp.Request(bhttp::verb::post, "/v1/models:classify", kClassifyBody).status, 200);

  // A broken pair on the next SIGHUP is refused; the service goes on with the last good one.
  files_.Write("served.key", "garbage\n");
  service->Signal(SIGHUP);
  ASSERT_TRUE(
      service->err().WaitFor("TLS reload on SIGHUP failed, still serving the certificate loaded before: key \"" +
                                 files_.Path("served.key") + "\": no private key found (PEM expected)",
                             10s))
      << service->err().Text();
  EXPECT_EQ(Call(Channel(client)).serverSerial, "1002");
  EXPECT_EQ(HttpCall(files_, client, httpPort_).serverSerial, "1002");
  Stop(*service);
}

// The HTTP port's TLS connections under the timeouts and the stop: a client
// that never begins its handshake is cut like a slow sender, an idle one is
// told of the end with close_notify at once, and one that never reads its
// large answer is cut at the stop's grace, so that the process ends in time.
TEST_F(TlsServiceTest, HttpsConnectionsEndInTimeAtTimeoutsAndTheStop) {
  std::vector<std::string> args = TlsArgs(false);
  args.insert(args.end(), {"-http-read-timeout-ms", "1500", "-stop-grace", "2s"});
  auto service = integration::StartService(port_, args);
  const Client client{"ca", ""};

  HttpConnection silent(files_, Client{"", ""}, httpPort_);  // TCP only: no handshake begins
  ASSERT_FALSE(silent.error());
  const auto connected = std::chrono::steady_clock::now();
  const beast::error_code cut = silent.ReadToEnd(std::chrono::seconds(10));
  const auto waited = std::chrono::steady_clock::now() - connected;
  EXPECT_NE(cut, beast::error::timeout) << "a handshake that never came held the connection";
  EXPECT_GT(waited, 1200ms);
  EXPECT_LT(waited, 5s);

  HttpConnection idle(files_, client, httpPort_);
  ASSERT_EQ(idle.Request(bhttp::verb::get, "/healthz").status, 200);
  HttpConnection stuck(files_, client, httpPort_);
  std::string models = R"({"models":[)";
  for (int i = 0; i < 200000; ++i) {
    models += std::string(i == 0 ? "" : ",") + R"({"id":"claude-3-opus-)" + std::to_string(i) +
              R"(","provider":"anthropic"})";
  }
  models += "]}";
  ASSERT_FALSE(stuck.SendOnly("/v1/models:classify", models));
  // The call is under way, or its answer waits for the client.
  ASSERT_TRUE(service->err().WaitFor("Received request to classify 200000 models", 30s))
      << integration::ExitExcerpt(service->err().Text());

  const auto stopped = std::chrono::steady_clock::now();
  service->Signal(SIGTERM);
  EXPECT_EQ(idle.ReadToEnd(std::chrono::seconds(5)), asio::error::eof) << "no close_notify before the end";
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  EXPECT_EQ(service->WaitExit(20s), 0) << integration::ExitExcerpt(service->err().Text());
  const auto ended = std::chrono::steady_clock::now() - stopped;
  EXPECT_GT(ended, 1500ms) << "the call was not let run until the grace";
  EXPECT_LT(ended, 8s);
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
