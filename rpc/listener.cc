#include "rpc/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serving/listen_addresses.h"

namespace rpc {
namespace {

constexpr int kMaxPort = 65535;

// The listen address as it appears in complaints: "host:port", the IPv6
// host in brackets.
std::string Describe(std::string_view host, std::string_view port, std::string_view what) {
  std::string text = "listen tcp ";
  if (!host.empty() && host.front() != '[' && host.find(':') != std::string_view::npos) {
    text.append("[").append(host).append("]");
  } else {
    text.append(host);
  }
  text += ":";
  text.append(port);
  text += ": ";
  text.append(what);
  return text;
}

std::string DescribeErrno(std::string_view host, std::string_view port, std::string_view call, int error) {
  std::string what(call);
  what += ": ";
  what += strerror(error);
  return Describe(host, port, what);
}

// Port number for a port text.
base::Result<int> ResolvePort(std::string_view host, std::string_view port) {
  using Port = base::Result<int>;
  if (port.empty()) return 0;
  bool digits = true;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // Checked digit by digit: strtoul-style parsing would wrap large numbers
    // onto some other, valid port.
    int number = 0;
    for (char c : port) {
      number = number * 10 + (c - '0');
      if (number > kMaxPort) return Port::Failure(Describe(host, port, "invalid port"));
    }
    return number;
  }
  std::string name(port);
  struct servent entry;
  struct servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(name.c_str(), "tcp", &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) {
    return Port::Failure(Describe(host, port, "unknown port"));
  }
  return ntohs(static_cast<uint16_t>(found->s_port));
}

// A socket bound to `address` (whose port is set), with SO_REUSEADDR: gRPC
// binds the port again while the claim holds it, which both sockets allow
// only with that option. A wildcard IPv6 address gets one dual-stack socket
// for IPv4 and IPv6, as gRPC's wildcard listener does; any other IPv6
// address only itself.
base::Result<int> BindSocket(const sockaddr_storage& address, bool wildcard) {
  using Socket = base::Result<int>;
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Socket::Failure("socket");
  const int on = 1;
  const int v6only = wildcard ? 0 : 1;
  bool ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
  if (!ok) return (close(fd), Socket::Failure("setsockopt"));
  if (address.ss_family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only)) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return Socket::Failure("setsockopt");
  }
  const socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return Socket::Failure("bind");
  }
  return fd;
}

void SetPort(sockaddr_storage& address, int port) {
  if (address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
  } else {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16_t>(port));
  }
}

int BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return -1;
  return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

PortClaim::~PortClaim() {
  for (int fd : fds_) close(fd);
}

std::vector<std::string> PortClaim::ServerAddresses() const {
  std::vector<std::string> addresses;
  for (const std::string& host : hosts_) addresses.push_back(host + ":" + std::to_string(port_));
  return addresses;
}

base::Result<std::unique_ptr<PortClaim>> ClaimPort(std::string_view host, std::string_view port) {
  using Claim = base::Result<std::unique_ptr<PortClaim>>;
  const base::Result<int> resolved = ResolvePort(host, port);
  if (!resolved.ok()) return Claim::Failure(resolved.error());
  int number = resolved.value();

  std::vector<serving::ListenAddress> addresses;
  const bool wildcard = host.empty();
  if (wildcard) {
    serving::ListenAddress any{};
    // Probing for IPv6: without it, the wildcard is IPv4's alone.
    const int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
      close(probe);
      auto* address = reinterpret_cast<sockaddr_in6*>(&any.address);
      address->sin6_family = AF_INET6;
      address->sin6_addr = in6addr_any;
      any.host = "[::]";
    } else if (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT) {
      auto* address = reinterpret_cast<sockaddr_in*>(&any.address);
      address->sin_family = AF_INET;
      address->sin_addr.s_addr = htonl(INADDR_ANY);
      any.host = "0.0.0.0";
    } else {
      return Claim::Failure(DescribeErrno(host, port, "socket", errno));
    }
    addresses.push_back(std::move(any));
  } else {
    base::Result<std::vector<serving::ListenAddress>> found = serving::ResolveListenHost(host);
    if (!found.ok()) return Claim::Failure(Describe(host, port, found.error()));
    addresses = std::move(found.value());
  }

  std::vector<int> fds;
  std::vector<std::string> hosts;
  for (serving::ListenAddress& address : addresses) {
    // A free port chosen for the first address is taken on the others too.
    SetPort(address.address, number);
    const base::Result<int> fd = BindSocket(address.address, wildcard);
    if (!fd.ok()) {
      const int error = errno;
      for (int open : fds) close(open);
      return Claim::Failure(DescribeErrno(host, port, fd.error(), error));
    }
    fds.push_back(fd.value());
    hosts.push_back(address.host);
    if (number == 0) number = BoundPort(fd.value());
  }
  return std::make_unique<PortClaim>(std::move(fds), number, std::move(hosts));
}

}  // namespace rpc
