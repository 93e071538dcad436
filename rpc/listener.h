// The service's TCP port on the addresses it listens on (all local ones by
// default), claimed before the RPC server binds it.
//
// gRPC reports a port it cannot bind only as "no port selected", without the
// reason. So the host binds the port itself first: a port that is busy, out of
// range or not permitted fails here with the socket layer's own description.
// The claim stays bound (not listening, with SO_REUSEADDR, as gRPC binds too)
// until gRPC has taken the port over, so no other program can slip in between.
#ifndef RPC_LISTENER_H_
#define RPC_LISTENER_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace rpc {

// Bound, not yet listening sockets holding one TCP port on one or more
// addresses. Closed on destruction.
class PortClaim {
 public:
  // `fds` and `hosts` (numeric, IPv6 ones in brackets) go together.
  PortClaim(std::vector<int> fds, int port, std::vector<std::string> hosts)
      : fds_(std::move(fds)), port_(port), hosts_(std::move(hosts)) {}
  ~PortClaim();
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;

  // The bound port number (the chosen one when port 0 was asked for).
  int port() const { return port_; }

  // The numeric hosts the port is claimed on: "[::]" (or "0.0.0.0" when the
  // machine has no IPv6) for every address, else each address of the listen
  // host, as "127.0.0.1" or "[::1]". Any listener of the service binds these.
  const std::vector<std::string>& hosts() const { return hosts_; }

  // The claimed addresses in gRPC's form, one per host: "[::]:N",
  // "127.0.0.1:N", "[::1]:N".
  std::vector<std::string> ServerAddresses() const;

 private:
  const std::vector<int> fds_;
  const int port_;
  const std::vector<std::string> hosts_;
};

// Claims the port of the listen address host + ":" + port: the claim, or why
// the port cannot be listened on. An empty host means every local address
// (one dual-stack socket); otherwise the host is an IP address (an IPv6 one
// with or without brackets) or a name, and the port is claimed on every
// address the name resolves to. The port text is taken as the socket layer
// takes it: decimal digits, a service name from the system's services
// database, or empty for any free port.
base::Result<std::unique_ptr<PortClaim>> ClaimPort(std::string_view host, std::string_view port);

// ClaimPort on every local address.
inline base::Result<std::unique_ptr<PortClaim>> ClaimPort(std::string_view port) { return ClaimPort("", port); }

}  // namespace rpc

#endif  // RPC_LISTENER_H_
