/*
 * Turns a host into the socket addresses to listen on. It walks the resolver's list in order,
 * passes over entries that are neither IPv4 nor IPv6, and keeps each remaining address once,
 * compared by its numeric text. The resolver's list is freed before the result is returned.
 */
#include "serving/listen_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace serving {
namespace {

std::string NumericHost(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof(text));
    return "[" + std::string(text) + "]";
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
  return text;
}

}  // namespace

base::Result<std::vector<ListenAddress>> ResolveListenHost(std::string_view host) {
  using Addresses = base::Result<std::vector<ListenAddress>>;
  std::string name(host);
  // The resolver takes an IPv6 address without brackets, so "[::1]" becomes "::1"; "[]" becomes
  // empty and is refused next.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name.empty()) return Addresses::Failure("no host");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0) {
    return Addresses::Failure(gai_strerror(rc));
  }
  std::vector<ListenAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    ListenAddress address{};
    address.host = NumericHost(entry->ai_addr);
    bool repeated = false;
    for (const ListenAddress& seen : addresses) repeated = repeated || seen.host == address.host;
    if (repeated) continue;
    // Copies the address out of the list freed below. No service was asked for, so its port is 0.
    memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    addresses.push_back(std::move(address));
  }
  freeaddrinfo(found);
  if (addresses.empty()) return Addresses::Failure("no address");
  return addresses;
}

}  // namespace serving
