// The certificate files, their reloading and the OpenSSL server context,
// with handshakes run in process over a pair of memory BIOs.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_certificates.h"
#include "tls/certificate_files.h"
#include "tls/certificate_reloader.h"
#include "tls/server_context.h"

namespace {

using tlstest::TestCertificates;

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

// One connection between an in-process client and the server context.
struct Connection {
  bool established = false;  // handshake done on both sides and a message went through
  std::string serverSerial;  // of the certificate the client was shown
  SslPtr client;
  SslPtr server;
};

// Sends text from one end and reads it at the other; true when it arrived.
bool Exchange(SSL* from, SSL* to, const std::string& text) {
  // The text must fit the 64-byte buffer below, since a single SSL_read has to return all of it.
  if (SSL_write(from, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) return false;
  char buffer[64] = {};
  int got = SSL_read(to, buffer, sizeof buffer);
  return got == static_cast<int>(text.size()) && std::string(buffer, got) == text;
}

// A client that trusts the test CA and checks the name "localhost", with the
// certificate `clientName` (none when empty), against the server context.
Connection Connect(SSL_CTX* serverCtx, const TestCertificates& files, const std::string& clientName = "") {
  tls::SslCtxPtr clientCtx(SSL_CTX_new(TLS_client_method()));
  // The test CA is the only one loaded here, so the served certificate has to chain to it.
  SSL_CTX_load_verify_locations(clientCtx.get(), files.Path("ca.pem").c_str(), nullptr);
  SSL_CTX_set_verify(clientCtx.get(), SSL_VERIFY_PEER, nullptr);
  if (!clientName.empty()) {
    EXPECT_EQ(SSL_CTX_use_certificate_file(clientCtx.get(), files.Path(clientName + ".pem").c_str(), SSL_FILETYPE_PEM),
              1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(clientCtx.get(), files.Path(clientName + ".key").c_str(), SSL_FILETYPE_PEM),
              1);
  }
  Connection c;
  // SSL_new takes its own reference to the context, so the connection stays usable after clientCtx
  // is released at the end of this function.
  c.client.reset(SSL_new(clientCtx.get()));
  c.server.reset(SSL_new(serverCtx));
  // Adds the host name to the certificate check, so a certificate from the right CA but for
  // another name would fail verification too.
  SSL_set1_host(c.client.get(), "localhost");
  SSL_set_connect_state(c.client.get());
  SSL_set_accept_state(c.server.get());
  BIO* clientEnd = nullptr;
  BIO* serverEnd = nullptr;
  // Joins the two ends in memory: what one side writes, the other reads. A size of 0 picks
  // OpenSSL's default buffer size.
  BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0);
  // Each SSL takes over its end of the pair, used for both reading and writing, so the BIOs are
  // not freed here.
  SSL_set_bio(c.client.get(), clientEnd, clientEnd);
  SSL_set_bio(c.server.get(), serverEnd, serverEnd);

  // Both sides run on one thread, so a side often stops because the other has not answered yet.
  // WANT_READ and WANT_WRITE mean just that and the loop goes on; another error means the
  // handshake has failed.
  auto stuck = [](SSL* ssl, int rc) {
    int error = SSL_get_error(ssl, rc);
    return error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
  };
  bool clientDone = false;
  bool serverDone = false;
  // The sides take turns, the client first because it opens the handshake. A side that is done is
  // not called again, and the limit of 20 rounds ends a handshake that makes no progress instead
  // of hanging the test.
  for (int round = 0; round < 20 && !(clientDone && serverDone); ++round) {
    if (!clientDone) {
      int rc = SSL_do_handshake(c.client.get());
      if (rc == 1)
        clientDone = true;
      else if (stuck(c.client.get(), rc))
        break;
    }
    if (!serverDone) {
      int rc = SSL_do_handshake(c.server.get());
      if (rc == 1)
        serverDone = true;
      else if (stuck(c.server.get(), rc))
        break;
    }
  }
  // A refused handshake leaves entries in this thread's error queue. SSL_get_error looks at that
  // queue, so leftovers could make a plain WANT_READ in the next Connect look like a failure.
  ERR_clear_error();
  // Recorded even when the handshake failed: the client sees the server's certificate before the
  // server judges the client's. The pointer is borrowed from the SSL and must not be freed.
  if (X509* shown = SSL_get0_peer_certificate(c.client.get())) c.serverSerial = tls::SerialHex(shown);
  // Under TLS 1.3 a client can finish before the server has checked its certificate, so its own
  // success proves little. Both flags are needed, and the messages in both directions confirm the
  // result. The && order keeps Exchange away from an unfinished handshake.
  c.established = clientDone && serverDone && SSL_get_verify_result(c.client.get()) == X509_V_OK &&
                  Exchange(c.client.get(), c.server.get(), "ping") && Exchange(c.server.get(), c.client.get(), "pong");
  ERR_clear_error();
  return c;
}

// A test's certificates with the served pair copied to served.pem and
// served.key, which the tests replace.
class TlsTest : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the certificates are made afresh and
  // replacing served.pem in one test does not affect another.
  void SetUp() override {
    files_.Replace("server-one.pem", "served.pem");
    files_.Replace("server-one.key", "served.key");
  }

  // An empty third path means no client CA, which is what turns mutual TLS off.
  tls::CertificatePaths Served(bool mutual = false) const {
    return {files_.Path("served.pem"), files_.Path("served.key"), mutual ? files_.Path("ca.pem") : ""};
  }

  // Returns null after recording a failure, because ASSERT macros cannot be used in a function
  // that returns a value. Callers therefore assert that the result is not null before using it.
  std::unique_ptr<tls::CertificateReloader> Open(bool mutual = false) {
    auto opened = tls::CertificateReloader::Open(Served(mutual));
    EXPECT_TRUE(opened.ok()) << opened.error();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  TestCertificates files_;
};

TEST_F(TlsTest, ReadingRefusesBadFilesWithTheReason) {
  files_.Write("empty.pem", "");
  // The markers are right but the content is no certificate, so reading finds the block and fails
  // inside it, unlike text.key, which has no block at all.
  files_.Write("broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  files_.Write("text.key", "not a key\n");
  struct Case {
    const char* id;
    const char* cert;
    const char* key;
    const char* clientCa;
    // Each expected text starts with the quote that closes the path. The broken block expects only
    // that quote and the colon, as the rest of its reason comes from OpenSSL.
    std::string error;  // the whole message after the path, or empty for success
  } cases[] = {
      {"good pair", "server-one.pem", "server-one.key", "", ""},
      {"good pair and client CA", "server-one.pem", "server-one.key", "ca.pem", ""},
      {"certificate missing", "missing.pem", "server-one.key", "", "\": No such file or directory"},
      {"certificate empty", "empty.pem", "server-one.key", "", "\": no certificate found (PEM expected)"},
      {"a key as certificate", "server-one.key", "server-one.key", "", "\": no certificate found (PEM expected)"},
      {"certificate block broken", "broken.pem", "server-one.key", "", "\": "},
      {"key missing", "server-one.pem", "missing.key", "", "\": No such file or directory"},
      {"key not PEM", "server-one.pem", "text.key", "", "\": no private key found (PEM expected)"},
      {"key encrypted", "server-one.pem", "encrypted.key", "",
       "\": the key is encrypted; an unencrypted key is needed"},
      {"key of another certificate", "server-one.pem", "server-two.key", "", "\": does not belong to certificate \""},
      {"client CA missing", "server-one.pem", "server-one.key", "missing.pem", "\": No such file or directory"},
      {"client CA empty", "server-one.pem", "server-one.key", "empty.pem", "\": no certificate found (PEM expected)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // An empty client CA has to stay empty: Path("") would give the directory itself, and
    // ReadCertificates would try to read it as a bundle.
    tls::CertificatePaths paths{files_.Path(c.cert), files_.Path(c.key), *c.clientCa ? files_.Path(c.clientCa) : ""};
    auto read = tls::ReadCertificates(paths);
    ASSERT_EQ(read.ok(), c.error.empty()) << (read.ok() ? "" : read.error());
    if (!read.ok()) {
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
      EXPECT_GT(read.error().size(), c.error.size() + 8) << "a reason should follow: " << read.error();
      // Peeking leaves the queue as it is. An entry left by a refused file could be taken by later
      // OpenSSL calls on this thread for an error of their own.
      EXPECT_EQ(ERR_peek_error(), 0u) << "OpenSSL's error queue left behind";
    }
  }
}

TEST_F(TlsTest, ReadingNamesTheFileAndKeepsTheChain) {
  auto missing = tls::ReadCertificates({files_.Path("served.pem"), files_.Path("nothing.key"), ""});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "key \"" + files_.Path("nothing.key") + "\": No such file or directory");

  // Two certificates in one file: the first becomes the leaf and the CA after it the single
  // intermediate counted below.
  files_.Write("chain.pem", files_.Read("server-one.pem") + files_.Read("ca.pem"));
  auto chain = tls::ReadCertificates({files_.Path("chain.pem"), files_.Path("server-one.key"), files_.Path("ca.pem")});
  ASSERT_TRUE(chain.ok()) << chain.error();
  const tls::CertificateSet& set = *chain.value();
  EXPECT_EQ(tls::SerialHex(set.leaf.get()), "1001");
  EXPECT_EQ(sk_X509_num(set.intermediates.get()), 1);
  EXPECT_TRUE(set.requiresClientCertificate());
  EXPECT_EQ(set.certPem, files_.Read("chain.pem"));
  const std::string line = set.Describe();
  EXPECT_NE(line.find("subject \"CN=server one\", serial 1001, valid until "), std::string::npos) << line;
  EXPECT_NE(line.find("client certificates required (1 CA)"), std::string::npos) << line;
}

TEST_F(TlsTest, HandshakesAskForClientCertificatesOnlyUnderMutualTls) {
  struct Case {
    const char* id;
    bool mutual;
    std::string clientCertificate;
    bool established;
  } cases[] = {
      {"TLS, client without certificate", false, "", true},
      {"TLS, client with certificate", false, "client", true},
      {"mutual, client without certificate", true, "", false},
      {"mutual, client certified by the CA", true, "client", true},
      {"mutual, client certified by another CA", true, "stranger", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Each case opens its own reloader and context, because the client CA path given to Open
    // decides whether client certificates are required.
    std::unique_ptr<tls::CertificateReloader> reloader = Open(c.mutual);
    ASSERT_NE(reloader, nullptr);
    auto ctx = tls::NewServerContext(reloader.get());
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    Connection connection = Connect(ctx.value().get(), files_, c.clientCertificate);
    EXPECT_EQ(connection.established, c.established);
    // Holds for the refused clients too, since the server shows its certificate before it rejects
    // theirs.
    EXPECT_EQ(connection.serverSerial, "1001");
    X509* client = SSL_get0_peer_certificate(connection.server.get());
    // The server should know the client as 2001 only in the accepted mutual case. Without mutual
    // TLS it does not ask, so it has no peer certificate even when the client holds one; the
    // stranger's serial is 3001, so that case gives false on both sides as well.
    EXPECT_EQ(client != nullptr && tls::SerialHex(client) == "2001", c.established && c.mutual);
  }
}

TEST_F(TlsTest, ReloadReachesNewConnectionsAndKeepsOpenOnes) {
  std::unique_ptr<tls::CertificateReloader> reloader = Open(true);
  ASSERT_NE(reloader, nullptr);
  auto ctx = tls::NewServerContext(reloader.get());
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  Connection before = Connect(ctx.value().get(), files_, "client");
  ASSERT_TRUE(before.established);
  EXPECT_EQ(before.serverSerial, "1001");
  EXPECT_EQ(reloader->generation(), 1u);

  // Two separate renames, with a mismatched pair in between. No watcher runs in this test, so
  // nothing reads the files until Reload is called.
  files_.Replace("server-two.pem", "served.pem");
  files_.Replace("server-two.key", "served.key");
  auto reloaded = reloader->Reload("test");
  ASSERT_TRUE(reloaded.ok()) << reloaded.error();
  EXPECT_EQ(reloader->generation(), 2u);
  // The same context as before the reload now serves serial 1002, so a reload does not require a
  // new context.
  Connection after = Connect(ctx.value().get(), files_, "client");
  EXPECT_TRUE(after.established);
  EXPECT_EQ(after.serverSerial, "1002");
  // The connection opened under serial 1001 still carries data after the swap.
  EXPECT_TRUE(Exchange(before.client.get(), before.server.get(), "still there"));

  // A key that does not match: the reload fails, the last good set stays.
  files_.Replace("server-one.key", "served.key");
  auto failed = reloader->Reload("test");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("does not belong to"), std::string::npos) << failed.error();
  // The count goes up only on success: 1 after opening, 2 after the good reload, and still 2 after
  // this failed one.
  EXPECT_EQ(reloader->generation(), 2u);
  Connection meanwhile = Connect(ctx.value().get(), files_, "client");
  EXPECT_TRUE(meanwhile.established);
  EXPECT_EQ(meanwhile.serverSerial, "1002");
}

TEST_F(TlsTest, WatchingReloadsWhenTheFilesChangeAndWaitsOutAHalfCopiedPair) {
  std::unique_ptr<tls::CertificateReloader> reloader = Open();
  ASSERT_NE(reloader, nullptr);
  constexpr std::chrono::milliseconds kInterval{20};
  reloader->WatchFiles(kInterval);

  // The certificate alone is new: its key does not match yet, so nothing changes.
  files_.Replace("server-two.pem", "served.pem");
  // 300 ms, or about 15 polls, which gives the watcher time to notice the lone certificate and
  // fail to load it.
  std::this_thread::sleep_for(kInterval * 15);
  EXPECT_EQ(reloader->generation(), 1u);
  EXPECT_EQ(tls::SerialHex(reloader->Current()->leaf.get()), "1001");

  // The key changes the files' fingerprint once more, so the watcher tries again although it has
  // already seen and refused the half-copied pair.
  files_.Replace("server-two.key", "served.key");
  // The loop leaves as soon as the generation moves, so only a failing run waits the full ten
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (reloader->generation() == 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kInterval);
  }
  // Exactly 2: the failed attempt on the half-copied pair must not have counted.
  EXPECT_EQ(reloader->generation(), 2u);
  auto ctx = tls::NewServerContext(reloader.get());
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_EQ(Connect(ctx.value().get(), files_).serverSerial, "1002");
}

}  // namespace
