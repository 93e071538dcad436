/*
 * Makes one gRPC call over a plain loopback socket by building the HTTP/2 frames by hand. The
 * constructor connects and sends the whole request; from then on the object reads and sends
 * nothing but acknowledgements. ReadFor collects bytes in buffer_, cuts them into frames and
 * passes each to handleFrame, which updates the answer count and the finished flag. An fd_ of -1
 * marks a failed setup, and ReadFor then returns false at once.
 */
#include "slow_reader.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace integration {
namespace {

// HTTP/2 frame types and flags used here (RFC 9113).
constexpr int kData = 0x0;
constexpr int kHeaders = 0x1;
constexpr int kRstStream = 0x3;
constexpr int kSettings = 0x4;
constexpr int kPing = 0x6;
constexpr int kEndStream = 0x1;
constexpr int kAck = 0x1;
constexpr int kEndHeaders = 0x4;
constexpr int kStream = 1;
// The protocol's default frame size limit, which every peer must accept, so the server's SETTINGS
// need not be read first.
constexpr size_t kMaxFrame = 16384;

// One header as an HPACK "literal without indexing, new name", no Huffman
// coding. Names and values here are shorter than 127 bytes.
void AppendHeader(std::string& block, const std::string& name, const std::string& value) {
  block += '\0';
  // A length below 127 fits in one byte and leaves the top bit, the Huffman flag, clear.
  block += static_cast<char>(name.size());
  block += name;
  block += static_cast<char>(value.size());
  block += value;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the test process.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

SlowReader::SlowReader(int port, const std::string& method, const std::string& body) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }

  std::string headers;
  AppendHeader(headers, ":method", "POST");
  AppendHeader(headers, ":scheme", "http");
  AppendHeader(headers, ":path", method);
  AppendHeader(headers, ":authority", "127.0.0.1:" + std::to_string(port));
  AppendHeader(headers, "content-type", "application/grpc");
  AppendHeader(headers, "te", "trailers");

  // The gRPC message: not compressed, 32-bit big-endian length, the bytes.
  std::string message(5, '\0');
  // A body of 300 bytes gives 0, 0, 1, 44; message[0] stays 0, the "not compressed" flag.
  for (int i = 0; i < 4; ++i) message[1 + i] = static_cast<char>((body.size() >> (8 * (3 - i))) & 0xFF);
  message += body;

  // The preface must come first and a SETTINGS frame next. An empty one keeps the protocol
  // defaults, including the initial window.
  bool ok = SendAll(fd_, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") && sendFrame(kSettings, 0, 0, "") &&
            sendFrame(kHeaders, kEndHeaders, kStream, headers);
  for (size_t at = 0; ok && at < message.size(); at += kMaxFrame) {
    // A message of 20005 bytes goes as 16384 and 3621, and only the second frame carries
    // END_STREAM. The 5-byte prefix guarantees at least one frame.
    const bool last = at + kMaxFrame >= message.size();
    ok = sendFrame(kData, last ? kEndStream : 0, kStream, message.substr(at, kMaxFrame));
  }
  if (!ok) {
    close(fd_);
    fd_ = -1;
  }
}

SlowReader::~SlowReader() {
  if (fd_ >= 0) close(fd_);
}

bool SlowReader::sendFrame(int type, int flags, int stream, const std::string& payload) {
  std::string frame(9, '\0');
  frame[0] = static_cast<char>((payload.size() >> 16) & 0xFF);
  frame[1] = static_cast<char>((payload.size() >> 8) & 0xFF);
  frame[2] = static_cast<char>(payload.size() & 0xFF);
  frame[3] = static_cast<char>(type);
  frame[4] = static_cast<char>(flags);
  for (int i = 0; i < 4; ++i) frame[5 + i] = static_cast<char>((stream >> (8 * (3 - i))) & 0xFF);
  return SendAll(fd_, frame + payload);
}

bool SlowReader::handleFrame(int type, int flags, int stream, const std::string& payload) {
  if (type == kSettings && (flags & kAck) == 0) return sendFrame(kSettings, kAck, 0, "");
  // A PING acknowledgement must return the same payload.
  if (type == kPing && (flags & kAck) == 0) return sendFrame(kPing, kAck, 0, payload);
  if (stream != kStream) return true;
  if (type == kData) answerBytes_ += payload.size();
  // END_STREAM and ACK share the value 0x1, so the frame type has to be checked too.
  if ((type == kData || type == kHeaders) && (flags & kEndStream) != 0) finished_ = true;
  // A reset also ends the call, without trailers.
  if (type == kRstStream) finished_ = true;
  return true;
}

// Returns true only when the time is up, even if the call finished earlier. A partial frame stays
// in buffer_ for the next call.
bool SlowReader::ReadFor(std::chrono::milliseconds duration) {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout, which means wait forever, from reaching poll.
    if (left.count() <= 0) return true;
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    while (buffer_.size() >= 9) {
      // Plain char may be signed, and a byte such as 0xFF would then spoil the shifts below.
      const auto byte = [&](size_t i) { return static_cast<unsigned char>(buffer_[i]); };
      const size_t length = (size_t{byte(0)} << 16) | (size_t{byte(1)} << 8) | byte(2);
      // The length excludes the 9-byte header: a length of 300 needs 309 bytes buffered.
      if (buffer_.size() < 9 + length) break;
      const int stream = static_cast<int>(((byte(5) & 0x7F) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8));
      if (!handleFrame(byte(3), byte(4), stream, buffer_.substr(9, length))) return false;
      buffer_.erase(0, 9 + length);
    }
  }
}

}  // namespace integration
