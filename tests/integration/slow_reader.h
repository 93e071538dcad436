// A gRPC client spoken at the HTTP/2 frame level that sends one unary call
// and then never grants the server more flow-control window: the server can
// send at most the initial 65535 bytes of the answer, and the rest of its
// send is held for as long as this client stays connected.
#ifndef TESTS_INTEGRATION_SLOW_READER_H_
#define TESTS_INTEGRATION_SLOW_READER_H_

#include <chrono>
#include <string>

namespace integration {

class SlowReader {
 public:
  // The initial HTTP/2 window: all the answer data a server may send before
  // the client grants more.
  static constexpr size_t kWindow = 65535;

  // Connects to 127.0.0.1:port and sends a call of `method` (a full method
  // path) with `body` (a serialized request, smaller than kWindow) as its one
  // message. connected() tells whether that worked.
  SlowReader(int port, const std::string& method, const std::string& body);
  ~SlowReader();
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Reads frames for `duration` (answering SETTINGS and PING, as a live
  // client does, but never with WINDOW_UPDATE). Returns false when the
  // connection broke.
  bool ReadFor(std::chrono::milliseconds duration);

  // Answer bytes (DATA payload) received on the call so far.
  size_t answerBytes() const { return answerBytes_; }
  // True once the call's trailers arrived, that is, the server finished it.
  bool finished() const { return finished_; }

 private:
  bool sendFrame(int type, int flags, int stream, const std::string& payload);
  bool handleFrame(int type, int flags, int stream, const std::string& payload);

  int fd_ = -1;
  std::string buffer_;  // received bytes not yet parsed into frames
  size_t answerBytes_ = 0;
  bool finished_ = false;
};

}  // namespace integration

#endif  // TESTS_INTEGRATION_SLOW_READER_H_
