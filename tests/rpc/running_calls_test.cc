/*
 * Checks the count of running calls and the measure of unacknowledged bytes on a TCP connection.
 * The first test drives one counter through begin, stop and end, with a second thread blocked in
 * the wait. The second fills a real loopback connection until its peer's buffers are full, then
 * drains it, asking for the byte count by the listener's port at each stage.
 */
#include "rpc/running_calls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "rpc/unsent_bytes.h"
#include "tests/serving/listening_socket.h"

namespace {

using namespace std::chrono_literals;

TEST(RunningCallsTest, StopRefusesNewCallsAndWaitsForTheOthers) {
  rpc::RunningCalls calls;
  ASSERT_TRUE(calls.Begin());
  ASSERT_TRUE(calls.Begin());
  calls.Stop();
  EXPECT_FALSE(calls.Begin()) << "a call began after the stop";
  // Both accepted calls are still open, so this wait runs to its deadline and returns false. The
  // refused Begin adds nothing to the count: two End calls are enough to reach zero.
  EXPECT_FALSE(calls.WaitUntilNone(std::chrono::steady_clock::now() + 20ms));
  calls.End();
  std::future<bool> waiting =
      std::async(std::launch::async, [&] { return calls.WaitUntilNone(std::chrono::steady_clock::now() + 10s); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "one call is still running";
  calls.End();
  EXPECT_TRUE(waiting.get());
}

// A loopback connection whose accepting end writes and whose connecting end
// reads only when asked.
class Connection {
 public:
  Connection() : listener_(INADDR_LOOPBACK) {
    client_ = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the handshake from the listen queue, so one thread can connect first
    // and accept afterwards.
    EXPECT_EQ(connect(client_, listener_.address(), listener_.addressLength()), 0);
    server_ = accept(listener_.fd(), nullptr, nullptr);
    // Without this, the write that finds the buffers full would block forever instead of returning
    // -1 and ending WriteUntilFull.
    fcntl(server_, F_SETFL, O_NONBLOCK);
  }
  ~Connection() {
    close(server_);
    close(client_);
  }
  int port() const { return listener_.port(); }
  // Writes until the socket takes no more: the client's buffers are full.
  void WriteUntilFull() {
    const std::string chunk(64 * 1024, 'x');
    while (write(server_, chunk.data(), chunk.size()) > 0) {
    }
  }
  // Reads everything sent so far.
  void ReadAll() {
    char buffer[64 * 1024];
    fcntl(client_, F_SETFL, O_NONBLOCK);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      // An empty read alone is not the end, since bytes may still wait in the sender's queue; both
      // conditions must hold. After five seconds the loop gives up silently and leaves the verdict
      // to the caller.
      if (read(client_, buffer, sizeof(buffer)) <= 0 && rpc::UnacknowledgedBytes(port()) == 0) return;
    }
  }

 private:
  servingtest::ListeningSocket listener_;
  int client_ = -1;
  int server_ = -1;
};

TEST(UnsentBytesTest, CountsWhatTheClientHasNotAcknowledged) {
  Connection connection;
  EXPECT_EQ(rpc::UnacknowledgedBytes(connection.port()), 0u);
  connection.WriteUntilFull();
  EXPECT_GT(rpc::UnacknowledgedBytes(connection.port()), 0u);
  EXPECT_FALSE(rpc::WaitUntilAcknowledged(connection.port(), std::chrono::steady_clock::now() + 50ms));
  connection.ReadAll();
  EXPECT_TRUE(rpc::WaitUntilAcknowledged(connection.port(), std::chrono::steady_clock::now() + 5s));
}

}  // namespace
