// A TCP socket listening at a free port, for tests that need a port taken
// or a connection of their own.
#ifndef TESTS_SERVING_LISTENING_SOCKET_H_
#define TESTS_SERVING_LISTENING_SOCKET_H_

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace servingtest {

class ListeningSocket {
 public:
  // Listens on `address` (host byte order: INADDR_ANY, INADDR_LOOPBACK) at a
  // port the system picks; fails the current test when it cannot.
  explicit ListeningSocket(uint32_t address) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(address);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof(address_)), 0);
    EXPECT_EQ(listen(fd_, 1), 0);
    socklen_t length = sizeof(address_);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
  }
  ~ListeningSocket() { close(fd_); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  int fd() const { return fd_; }
  int port() const { return ntohs(address_.sin_port); }
  // Where a client connects.
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t addressLength() const { return sizeof(address_); }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

// True when the machine has the IPv6 loopback address: a socket binds ::1.
inline bool HasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound;
}

}  // namespace servingtest

#endif  // TESTS_SERVING_LISTENING_SOCKET_H_
