// gRPC server credentials that take the server's certificate from a
// reloader.
//
// gRPC's SSL server credentials ask a fetcher for the certificate
// configuration when each new connection's handshake begins. The fetcher
// here answers with the reloader's set in force whenever it is newer than the
// one gRPC holds, so a reload reaches the next connection and open
// connections keep theirs. Under mutual TLS (the files include a client CA)
// a client certificate is required and verified.
#ifndef RPC_TLS_CREDENTIALS_H_
#define RPC_TLS_CREDENTIALS_H_

#include <memory>

#include <grpcpp/security/server_credentials.h>

#include "tls/certificate_reloader.h"

namespace rpc {

// The credentials for ServerBuilder::AddListeningPort. They must outlive the
// server, and the reloader must outlive them.
std::shared_ptr<grpc::ServerCredentials> ReloadingTlsCredentials(const tls::CertificateReloader* reloader);

}  // namespace rpc

#endif  // RPC_TLS_CREDENTIALS_H_
