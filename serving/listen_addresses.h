// The addresses a -listen host names, resolved once for every port the
// service opens, so that the gRPC and the HTTP face listen on the same ones.
#ifndef SERVING_LISTEN_ADDRESSES_H_
#define SERVING_LISTEN_ADDRESSES_H_

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace serving {

// One address to listen on.
struct ListenAddress {
  // AF_INET or AF_INET6, port 0.
  sockaddr_storage address;
  // The address in numbers, an IPv6 one in brackets: "127.0.0.1", "[::1]".
  std::string host;
};

// The addresses of `host` (an IP address, an IPv6 one with or without
// brackets, or a host name), each once, in the system resolver's order,
// IPv6 ones only where the machine has IPv6 configured; or the resolver's
// reason (or "no address") when it names none. `host` must not be empty.
base::Result<std::vector<ListenAddress>> ResolveListenHost(std::string_view host);

}  // namespace serving

#endif  // SERVING_LISTEN_ADDRESSES_H_
