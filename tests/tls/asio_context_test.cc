// The server context as Boost.Asio's ssl::context, the way the HTTP port
// (Boost.Beast on Asio) uses it: real TCP connections on loopback, a server
// stream per connection, and a reload between two connections.
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "test_certificates.h"
#include "tls/certificate_files.h"
#include "tls/certificate_reloader.h"
#include "tls/server_context.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// What the client saw of one connection.
struct Seen {
  bool answered = false;  // the handshake passed and an echo came back
  std::string serverSerial;
};

// Accepts one connection on `acceptor` with the server context, echoes four
// bytes; meanwhile a client trusting the test CA (with `clientName`'s
// certificate unless empty) connects, sends and reads them back.
Seen OneConnection(asio::ssl::context& server, tcp::acceptor& acceptor, const tlstest::TestCertificates& files,
                   const std::string& clientName) {
  auto serving = std::async(std::launch::async, [&] {
    asio::io_context io;
    tcp::socket socket(io);
    acceptor.accept(socket);
    asio::ssl::stream<tcp::socket> stream(std::move(socket), server);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    char echo[4];
    if (!ec) asio::read(stream, asio::buffer(echo), ec);
    if (!ec) asio::write(stream, asio::buffer(echo), ec);
    stream.shutdown(ec);
  });

  asio::io_context io;
  asio::ssl::context clientContext(asio::ssl::context::tls_client);
  clientContext.load_verify_file(files.Path("ca.pem"));
  clientContext.set_verify_mode(asio::ssl::verify_peer);
  if (!clientName.empty()) {
    clientContext.use_certificate_chain_file(files.Path(clientName + ".pem"));
    clientContext.use_private_key_file(files.Path(clientName + ".key"), asio::ssl::context::pem);
  }
  asio::ssl::stream<tcp::socket> client(io, clientContext);
  SSL_set1_host(client.native_handle(), "localhost");
  Seen seen;
  boost::system::error_code ec;
  client.lowest_layer().connect(acceptor.local_endpoint(), ec);
  if (!ec) client.handshake(asio::ssl::stream_base::client, ec);
  if (X509* shown = SSL_get0_peer_certificate(client.native_handle())) seen.serverSerial = tls::SerialHex(shown);
  char echo[4] = {};
  if (!ec) asio::write(client, asio::buffer("ping", 4), ec);
  if (!ec) asio::read(client, asio::buffer(echo), ec);
  seen.answered = !ec && std::string(echo, 4) == "ping";
  client.lowest_layer().close(ec);
  serving.wait();
  return seen;
}

TEST(AsioContextTest, AsioTakesTheContextAndNewConnectionsSeeAReload) {
  tlstest::TestCertificates files;
  files.Replace("server-one.pem", "served.pem");
  files.Replace("server-one.key", "served.key");
  auto reloader =
      tls::CertificateReloader::Open({files.Path("served.pem"), files.Path("served.key"), files.Path("ca.pem")});
  ASSERT_TRUE(reloader.ok()) << reloader.error();
  auto native = tls::NewServerContext(reloader.value().get());
  ASSERT_TRUE(native.ok()) << native.error();
  asio::ssl::context server(native.value().release());  // Asio owns it from here

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));

  Seen first = OneConnection(server, acceptor, files, "client");
  EXPECT_TRUE(first.answered);
  EXPECT_EQ(first.serverSerial, "1001");
  Seen refused = OneConnection(server, acceptor, files, "");
  EXPECT_FALSE(refused.answered) << "mutual TLS lets a client without a certificate in";

  files.Replace("server-two.pem", "served.pem");
  files.Replace("server-two.key", "served.key");
  ASSERT_TRUE(reloader.value()->Reload("test").ok());
  Seen second = OneConnection(server, acceptor, files, "client");
  EXPECT_TRUE(second.answered);
  EXPECT_EQ(second.serverSerial, "1002");
}

}  // namespace
