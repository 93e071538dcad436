// What a refused TLS handshake means for the client that made it. OpenSSL
// words the failure in its own terms ("peer did not return a certificate");
// both ports log, beside them, what the client did wrong.
#ifndef TLS_HANDSHAKE_FAILURE_H_
#define TLS_HANDSHAKE_FAILURE_H_

#include <string_view>

namespace tls {

// The meaning of the OpenSSL reason that `failure` holds, such as "a client
// without a certificate was refused: mutual TLS (-tls-client-ca) requires
// one"; empty for a reason it does not know.
std::string_view HandshakeFailureMeaning(std::string_view failure);

}  // namespace tls

#endif  // TLS_HANDSHAKE_FAILURE_H_
