/*
 * Turns a port text into a number, binds a wildcard socket to it and returns that socket as a
 * claim that knows its actual port. Failures on the way become error texts that start with the
 * listen address. The socket is dual-stack IPv6 where the system supports it and plain IPv4
 * otherwise.
 */
#include "host/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

constexpr int kMaxPort = 65535;

std::string Describe(std::string_view port, std::string_view what) {
  std::string text = "listen tcp :";
  text.append(port);
  text += ": ";
  text.append(what);
  return text;
}

std::string DescribeErrno(std::string_view port, std::string_view call, int error) {
  std::string what(call);
  what += ": ";
  what += strerror(error);
  return Describe(port, what);
}

// Port number for a port text.
base::Result<int> ResolvePort(std::string_view port) {
  using Port = base::Result<int>;
  // Binding port 0 makes the system pick a free port, which ClaimPort reads back with getsockname.
  if (port.empty()) return 0;
  bool digits = true;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // Checked digit by digit: strtoul-style parsing would wrap large numbers
    // onto some other, valid port.
    int number = 0;
    for (char c : port) {
      number = number * 10 + (c - '0');
      // Tested after each digit, so number never exceeds 655359 and cannot overflow: "70000"
      // passes at 7000 and fails at 70000, while "0080" gives 80.
      if (number > kMaxPort) return Port::Failure(Describe(port, "invalid port"));
    }
    return number;
  }
  std::string name(port);
  struct servent entry;
  struct servent* found = nullptr;
  char buffer[1024];
  // An unknown name can come back as return value 0 with a null result, so both are tested.
  if (getservbyname_r(name.c_str(), "tcp", &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) {
    return Port::Failure(Describe(port, "unknown port"));
  }
  return ntohs(static_cast<uint16_t>(found->s_port));
}

}  // namespace

PortClaim::~PortClaim() { close(fd_); }

std::string PortClaim::ServerAddress() const { return (ipv6_ ? "[::]:" : "0.0.0.0:") + std::to_string(port_); }

base::Result<std::unique_ptr<PortClaim>> ClaimPort(std::string_view port) {
  using Claim = base::Result<std::unique_ptr<PortClaim>>;
  const base::Result<int> resolved = ResolvePort(port);
  if (!resolved.ok()) return Claim::Failure(resolved.error());
  const int number = resolved.value();

  bool ipv6 = true;
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Only missing IPv6 support leads to IPv4; other errors, such as running out of descriptors, are
  // reported below.
  if (fd < 0 && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    ipv6 = false;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return Claim::Failure(DescribeErrno(port, "socket", errno));
  auto fail = [&](const char* operation) {
    // Saved first, because close may overwrite errno.
    const int number = errno;
    close(fd);
    return Claim::Failure(DescribeErrno(port, operation, number));
  };

  // gRPC binds the port again while the claim holds it, which both sockets
  // allow only with SO_REUSEADDR.
  int on = 1;
  // Clears IPV6_V6ONLY explicitly, since its default is a system setting.
  int off = 0;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) return fail("setsockopt");
  int rc;
  if (ipv6) {
    // One dual-stack socket covers IPv4 and IPv6, as gRPC's wildcard listener does.
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0) return fail("setsockopt");
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<uint16_t>(number));
    rc = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(number));
    rc = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  if (rc != 0) return fail("bind");

  // Large enough for either address family.
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail("getsockname");
  int boundPort = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  // From here the claim owns the descriptor and closes it; the failures after socket creation
  // close it through fail.
  return std::make_unique<PortClaim>(fd, boundPort, ipv6);
}

}  // namespace host
