// The service's TCP port on all local addresses, claimed before the RPC
// server binds it.
//
// gRPC reports a port it cannot bind only as "no port selected", without the
// reason. So the host binds the port itself first: a port that is busy, out of
// range or not permitted fails here with the socket layer's own description.
// The claim stays bound (not listening, with SO_REUSEADDR, as gRPC binds too)
// until gRPC has taken the port over, so no other program can slip in between.
#ifndef HOST_LISTENER_H_
#define HOST_LISTENER_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace host {

// A bound, not yet listening socket holding one TCP port. Closed on destruction.
class PortClaim {
 public:
  PortClaim(int fd, int port, bool ipv6) : fd_(fd), port_(port), ipv6_(ipv6) {}
  ~PortClaim();
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;

  // The bound port number (the chosen one when port 0 was asked for).
  int port() const { return port_; }

  // The wildcard address of the claimed port in gRPC's form, "[::]:N" or
  // "0.0.0.0:N" when the machine has no IPv6.
  std::string ServerAddress() const;

 private:
  const int fd_;
  const int port_;
  const bool ipv6_;
};

// Claims the port of the listen address ":" + port: the claim, or why the
// port cannot be listened on. The port text is taken as the socket layer
// takes it: decimal digits, a service name from the system's services
// database, or empty for any free port.
base::Result<std::unique_ptr<PortClaim>> ClaimPort(std::string_view port);

}  // namespace host

#endif  // HOST_LISTENER_H_
