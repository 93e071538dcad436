// OpenSSL server contexts whose connections take their certificate from a
// reloader, for TLS libraries that work on an SSL_CTX: Boost.Asio's
// ssl::context wraps one (its native_handle()), cpp-httplib's SSLServer hands
// one to its set-up callback.
//
// The context itself holds no certificate. At each handshake a certificate
// callback puts the set in force on that one connection: the certificate with
// its intermediates, the key and, under mutual TLS, the client CAs it asks
// for and verifies against. So a reload reaches the next handshake, the
// context never changes under a library that holds it, and a connection keeps
// what it started with.
#ifndef TLS_SERVER_CONTEXT_H_
#define TLS_SERVER_CONTEXT_H_

#include <openssl/ssl.h>

#include <memory>

#include "base/result.h"
#include "tls/certificate_reloader.h"

namespace tls {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// Sets a server context up as described above, with TLS 1.2 at least. When
// the reloader's files include a client CA, a client without a certificate
// that chains to it fails the handshake. The reloader must outlive the
// context and its connections.
base::Result<bool> ConfigureServerContext(SSL_CTX* ctx, const CertificateReloader* reloader);

// A new server context, set up by ConfigureServerContext. Boost.Asio takes
// it over as `boost::asio::ssl::context(ctx.release())`.
base::Result<SslCtxPtr> NewServerContext(const CertificateReloader* reloader);

}  // namespace tls

#endif  // TLS_SERVER_CONTEXT_H_
