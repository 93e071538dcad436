/*
 * Checks how rpc::ClaimPort turns a port, or a host and a port, into a claim on listening
 * addresses, and the exact error text when it cannot. The tests use real sockets: a claim holds
 * its port for as long as the result lives, and ServerAddresses gives the host and port pairs it
 * stands for. Conflicts are made with a plain listening socket and with a running test server.
 */
#include "rpc/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_server.h"
#include "tests/serving/listening_socket.h"

namespace {

// A plain socket listening on all IPv4 addresses at a free port.
class BusyPort : public servingtest::ListeningSocket {
 public:
  BusyPort() : ListeningSocket(INADDR_ANY) {}
};

TEST(ClaimPortTest, FailuresCarryTheSocketLayersReason) {
  BusyPort busy;
  const std::string busyPort = std::to_string(busy.port());
  // 65536 is one past the highest port, and the twenty-digit number must not wrap round into a
  // valid one. "-1" and " 80" are not read as numbers at all, so they fail like unknown service
  // names.
  struct Case {
    std::string port;
    std::string error;
  } cases[] = {
      {busyPort, "listen tcp :" + busyPort + ": bind: Address already in use"},
      {"65536", "listen tcp :65536: invalid port"},
      {"99999999999999999999", "listen tcp :99999999999999999999: invalid port"},
      {"-1", "listen tcp :-1: unknown port"},
      {"no-such-service-name", "listen tcp :no-such-service-name: unknown port"},
      {" 80", "listen tcp : 80: unknown port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const auto result = rpc::ClaimPort(c.port);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(ClaimPortTest, ZeroOrEmptyClaimsSomeFreePort) {
  // "00" shows that the value counts, not the spelling of zero.
  for (const char* port : {"0", "", "00"}) {
    SCOPED_TRACE(port);
    const auto result = rpc::ClaimPort(port);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_GT(result.value()->port(), 0);
    EXPECT_EQ(result.value()->ServerAddresses(),
              std::vector<std::string>{"[::]:" + std::to_string(result.value()->port())});
  }
}

TEST(ClaimPortTest, ReleasedClaimFreesThePort) {
  // Kept outside the block because the claim ends with the block, and its number is needed to
  // claim the same port again.
  int port;
  {
    const auto first = rpc::ClaimPort("0");
    ASSERT_TRUE(first.ok()) << first.error();
    port = first.value()->port();
  }
  const auto again = rpc::ClaimPort(std::to_string(port));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value()->port(), port);
}

// With SO_REUSEPORT left on, a second server would share the port silently.
TEST(ClaimPortTest, PortOfRunningServerIsBusy) {
  rpctest::TestServer running;
  ASSERT_NE(running.server(), nullptr);
  const std::string port = std::to_string(running.port());
  const auto result = rpc::ClaimPort(port);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "listen tcp :" + port + ": bind: Address already in use");
}

TEST(ClaimPortTest, ListenHostNarrowsTheClaimToItsAddresses) {
  // An empty host also needs IPv6, because the expected claim is the wildcard [::]. The address
  // ::1 may come with or without brackets, but is held with them.
  struct Case {
    std::string host;
    std::vector<std::string> hosts;  // what the claim holds
    bool needsIpv6;
  } cases[] = {
      {"", {"[::]"}, true},
      {"127.0.0.1", {"127.0.0.1"}, false},
      {"[::1]", {"[::1]"}, true},
      {"::1", {"[::1]"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Skips just this row on a machine without IPv6, so the IPv4 row is still checked there.
    if (c.needsIpv6 && !servingtest::HasIpv6Loopback()) continue;
    const auto result = rpc::ClaimPort(c.host, "0");
    ASSERT_TRUE(result.ok()) << result.error();
    const int port = result.value()->port();
    EXPECT_GT(port, 0);
    EXPECT_EQ(result.value()->hosts(), c.hosts);
    std::vector<std::string> addresses;
    for (const std::string& h : c.hosts) addresses.push_back(h + ":" + std::to_string(port));
    EXPECT_EQ(result.value()->ServerAddresses(), addresses);
  }
}

TEST(ClaimPortTest, HostNameClaimsEveryAddressOnOnePort) {
  const auto result = rpc::ClaimPort("localhost", "0");
  ASSERT_TRUE(result.ok()) << result.error();
  // Refers into the claim owned by result, which therefore has to stay alive for the rest of the
  // test.
  const std::vector<std::string>& hosts = result.value()->hosts();
  ASSERT_FALSE(hosts.empty());
  // Whether localhost also stands for ::1 depends on the machine, so no more than the IPv4 address
  // is required.
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "127.0.0.1"), hosts.end());
  for (const std::string& address : result.value()->ServerAddresses()) {
    // Searches from the right because IPv6 addresses contain colons themselves: "[::1]:5000" must
    // give "5000".
    EXPECT_EQ(address.substr(address.rfind(':') + 1), std::to_string(result.value()->port()));
  }
}

TEST(ClaimPortTest, HostFailuresNameTheAddress) {
  struct Case {
    std::string host;
    std::string errorStart;
  } cases[] = {
      // TEST-NET-1: never an address of this machine.
      {"192.0.2.1", "listen tcp 192.0.2.1:0: bind: Cannot assign requested address"},
      {"2001:db8::1", "listen tcp [2001:db8::1]:0: "},
      {"no-such-host.invalid", "listen tcp no-such-host.invalid:0: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto result = rpc::ClaimPort(c.host, "0");
    ASSERT_FALSE(result.ok());
    // Compares the start of the message alone, since what follows the address for the last two
    // hosts can differ with the machine's network and resolver.
    EXPECT_EQ(result.error().substr(0, c.errorStart.size()), c.errorStart);
  }
}

}  // namespace
