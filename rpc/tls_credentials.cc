#include "rpc/tls_credentials.h"

#include <atomic>
#include <cstdint>
#include <string>

#include <grpc/grpc.h>
#include <grpc/grpc_security.h>

namespace rpc {
namespace {

// What the fetcher needs between calls: where sets come from and which one
// gRPC was last given.
struct FetcherState {
  const tls::CertificateReloader* reloader;
  std::atomic<uint64_t> given{0};
};

// Called by gRPC at the start of each new connection's handshake, on its
// threads. "Unchanged" keeps gRPC's current configuration without any work.
grpc_ssl_certificate_config_reload_status FetchCertificateConfig(void* userData,
                                                                 grpc_ssl_server_certificate_config** config) {
  auto* state = static_cast<FetcherState*>(userData);
  uint64_t given = state->given.load(std::memory_order_acquire);
  const uint64_t now = state->reloader->generation();
  if (now == given) return GRPC_SSL_CERTIFICATE_CONFIG_RELOAD_UNCHANGED;
  // Two handshakes may see the same new set; one of them hands it over.
  if (!state->given.compare_exchange_strong(given, now, std::memory_order_acq_rel)) {
    return GRPC_SSL_CERTIFICATE_CONFIG_RELOAD_UNCHANGED;
  }
  std::shared_ptr<const tls::CertificateSet> set = state->reloader->Current();
  grpc_ssl_pem_key_cert_pair pair{set->keyPem.c_str(), set->certPem.c_str()};
  // gRPC insists on client CAs in a fetched configuration even when it asks
  // clients for no certificate (it asserts on their absence). Without mutual
  // TLS the server's own chain stands in: it is never used, since no client
  // is asked for a certificate then.
  const std::string& clientCas = set->requiresClientCertificate() ? set->clientCaPem : set->certPem;
  // gRPC copies the texts.
  *config = grpc_ssl_server_certificate_config_create(clientCas.c_str(), &pair, 1);
  return GRPC_SSL_CERTIFICATE_CONFIG_RELOAD_NEW;
}

// gRPC's C++ API has no credentials with a certificate fetcher, though its C
// core has; this class carries the core's credentials into ServerBuilder. It
// implements the two hooks that grpc::Server calls on credentials: binding a
// port with them, and the metadata processor, which this service does not use.
class FetchingSslServerCredentials final : public grpc::ServerCredentials {
 public:
  explicit FetchingSslServerCredentials(const tls::CertificateReloader* reloader) {
    state_.reloader = reloader;
    const bool mutual = reloader->Current()->requiresClientCertificate();
    grpc_ssl_server_credentials_options* options = grpc_ssl_server_credentials_create_options_using_config_fetcher(
        mutual ? GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY : GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE,
        &FetchCertificateConfig, &state_);
    credentials_ = grpc_ssl_server_credentials_create_with_options(options);  // takes the options
  }
  ~FetchingSslServerCredentials() override { grpc_server_credentials_release(credentials_); }

  void SetAuthMetadataProcessor(const std::shared_ptr<grpc::AuthMetadataProcessor>&) override {}

 private:
  int AddPortToServer(const std::string& address, grpc_server* server) override {
    return grpc_server_add_http2_port(server, address.c_str(), credentials_);
  }

  // gRPC calls the fetcher for as long as the server lives; the server's
  // owner keeps these credentials at least that long.
  FetcherState state_;
  grpc_server_credentials* credentials_ = nullptr;
};

}  // namespace

std::shared_ptr<grpc::ServerCredentials> ReloadingTlsCredentials(const tls::CertificateReloader* reloader) {
  return std::make_shared<FetchingSslServerCredentials>(reloader);
}

}  // namespace rpc
