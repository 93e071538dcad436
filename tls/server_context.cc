#include "tls/server_context.h"

#include <openssl/err.h>

namespace tls {
namespace {

// Runs in the handshake, before OpenSSL picks the certificate; 1 goes on, 0
// ends the handshake.
int UseCurrentCertificate(SSL* ssl, void* reloader) {
  std::shared_ptr<const CertificateSet> set = static_cast<const CertificateReloader*>(reloader)->Current();
  // Each call below takes references of its own: the set may be replaced and
  // freed while this connection still runs.
  if (SSL_use_cert_and_key(ssl, set->leaf.get(), set->key.get(), set->intermediates.get(), 1) != 1) return 0;
  if (set->requiresClientCertificate()) {
    if (SSL_set1_verify_cert_store(ssl, set->clientCaStore.get()) != 1) return 0;
    STACK_OF(X509_NAME)* names = SSL_dup_CA_list(set->clientCaNames.get());
    if (names == nullptr) return 0;
    SSL_set_client_CA_list(ssl, names);  // takes ownership
  }
  return 1;
}

}  // namespace

base::Result<bool> ConfigureServerContext(SSL_CTX* ctx, const CertificateReloader* reloader) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    ERR_clear_error();
    return base::Result<bool>::Failure("TLS 1.2 cannot be set as the lowest version");
  }
  // Sessions resumed by clients that verified before need a context name
  // when peers are verified; without one OpenSSL fails such handshakes.
  static constexpr unsigned char kSessionContext[] = "model-classification";
  if (SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1) != 1) {
    ERR_clear_error();
    return base::Result<bool>::Failure("the session context cannot be set");
  }
  SSL_CTX_set_cert_cb(ctx, &UseCurrentCertificate, const_cast<CertificateReloader*>(reloader));
  // Whether clients must show a certificate is fixed by the flags, so it is a
  // property of the context; what they are verified against is per handshake.
  if (reloader->Current()->requiresClientCertificate()) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  return true;
}

base::Result<SslCtxPtr> NewServerContext(const CertificateReloader* reloader) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (ctx == nullptr) {
    ERR_clear_error();
    return base::Result<SslCtxPtr>::Failure("OpenSSL could not make a server context");
  }
  base::Result<bool> configured = ConfigureServerContext(ctx.get(), reloader);
  if (!configured.ok()) return base::Result<SslCtxPtr>::Failure(configured.error());
  return ctx;
}

}  // namespace tls
