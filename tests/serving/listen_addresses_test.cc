/*
 * Checks how a host given as text becomes addresses to listen on. Literals must give exactly one
 * address in its normal spelling, localhost only loopback addresses without repeats, and unusable
 * names an error with a text. The results depend on the machine's resolver and on whether it has
 * an IPv6 loopback.
 */
#include "serving/listen_addresses.h"

#include <netinet/in.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/serving/listening_socket.h"

namespace {

std::vector<std::string> Hosts(const std::vector<serving::ListenAddress>& addresses) {
  std::vector<std::string> hosts;
  for (const serving::ListenAddress& address : addresses) hosts.push_back(address.host);
  return hosts;
}

TEST(ResolveListenHostTest, LiteralAddressesNameThemselves) {
  struct Case {
    std::string host;
    std::string expected;
    int family;
    bool needsIpv6;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", AF_INET, false},
      {"127.0.0.2", "127.0.0.2", AF_INET, false},
      {"::1", "[::1]", AF_INET6, true},
      {"[::1]", "[::1]", AF_INET6, true},
      {"0:0:0:0:0:0:0:1", "[::1]", AF_INET6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // On a machine without ::1 the IPv6 rows are passed over, so only the two IPv4 rows are
    // checked there.
    if (c.needsIpv6 && !servingtest::HasIpv6Loopback()) continue;
    const auto resolved = serving::ResolveListenHost(c.host);
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    // Must be an assertion that stops the test: front() below needs a list that is not empty.
    ASSERT_EQ(Hosts(resolved.value()), std::vector<std::string>{c.expected});
    const sockaddr_storage& address = resolved.value().front().address;
    EXPECT_EQ(address.ss_family, c.family);
    // The port sits in a different struct for each family, hence the two casts. Zero reads the
    // same in either byte order, so no ntohs is needed.
    const in_port_t port = c.family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                                : reinterpret_cast<const sockaddr_in&>(address).sin_port;
    EXPECT_EQ(port, 0);
  }
}

// localhost names the IPv4 loopback everywhere, and ::1 too where the
// system's hosts file says so; the resolver lists each address once, though
// the hosts file may give one several times.
TEST(ResolveListenHostTest, LocalhostNamesEachLoopbackAddressOnce) {
  const auto resolved = serving::ResolveListenHost("localhost");
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  std::vector<std::string> hosts = Hosts(resolved.value());
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "127.0.0.1"), hosts.end());
  for (const serving::ListenAddress& address : resolved.value()) {
    SCOPED_TRACE(address.host);
    EXPECT_TRUE(address.host == "127.0.0.1" || address.host == "[::1]");
    EXPECT_EQ(address.address.ss_family, address.host == "[::1]" ? AF_INET6 : AF_INET);
  }
  std::sort(hosts.begin(), hosts.end());
  EXPECT_EQ(std::adjacent_find(hosts.begin(), hosts.end()), hosts.end());
}

TEST(ResolveListenHostTest, NamesWithoutAddressesFail) {
  // Brackets need an address inside them, and a host that carries a port is refused in both
  // families. The .invalid domain is reserved, so that name should never resolve.
  for (const char* name : {"", "[]", "no-such-host.invalid", "127.0.0.1:80", "[::1]:80"}) {
    SCOPED_TRACE(name);
    const auto resolved = serving::ResolveListenHost(name);
    ASSERT_FALSE(resolved.ok());
    EXPECT_FALSE(resolved.error().empty());
  }
}

}  // namespace
