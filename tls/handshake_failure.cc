#include "tls/handshake_failure.h"

namespace tls {
namespace {

// OpenSSL's reasons for a handshake the server refused, and what each means
// for the client; the first that the failure holds wins.
struct Reason {
  std::string_view reason;
  std::string_view meaning;
};
constexpr Reason kReasons[] = {
    {"peer did not return a certificate",
     "a client without a certificate was refused: mutual TLS (-tls-client-ca) requires one"},
    {"certificate verify failed",
     "a client's certificate was refused: it is not issued by a CA of -tls-client-ca, or not valid now"},
    {"wrong version number", "a client without TLS was refused: this port speaks TLS"},
    {"http request", "a client without TLS was refused: this port speaks TLS"},
};

}  // namespace

std::string_view HandshakeFailureMeaning(std::string_view failure) {
  for (const Reason& known : kReasons) {
    if (failure.find(known.reason) != std::string_view::npos) return known.meaning;
  }
  return {};
}

}  // namespace tls
