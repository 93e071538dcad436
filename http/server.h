// The HTTP/1.1 face of the service: JSON over HTTP on its own port, served
// by Boost.Beast on Asio. Each connection is a chain of asynchronous steps on
// a few threads, so idle keep-alive connections and slow senders cost memory,
// not threads, and cannot keep anyone else's call from being answered. A
// call goes through the same pipeline as a gRPC call: small requests run on
// the thread that read them, large ones on the shared pool within the shared
// budget of models in work.
#ifndef HTTP_SERVER_H_
#define HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/api.h"
#include "models/message_limits.h"
#include "serving/call_pipeline.h"
#include "tls/certificate_reloader.h"

namespace http {

// How long a connection may take over each step, and how much it may send.
struct ServerOptions {
  // A keep-alive connection with no request under way is closed after this.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  // A request's line and headers must arrive within this, from its first byte.
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
  // Its body must arrive within this, from the end of its headers.
  std::chrono::milliseconds bodyTimeout = std::chrono::seconds(30);
  // The client must take the answer within this.
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(30);
  // Larger bodies are refused with 413 before they are read whole.
  size_t maxBodyBytes = models::kMaxMessageBytes;
  // Threads that run the connections (and small calls).
  size_t threads = 2;
  // The host to listen on (an IP address, a bracketed IPv6 address or a host
  // name, each of whose addresses is listened on, as the gRPC port is); empty
  // for every local address.
  std::string listenHost;
  // TLS with the certificates in force, read again on a reload, for each new
  // connection; mutual TLS when they include client CAs. Null: plaintext.
  // Must outlive the server.
  const tls::CertificateReloader* certificates = nullptr;
  // The reply of GET /metrics, made at each request; /metrics is 404 without it.
  std::function<Reply()> metrics;
  // Told of every request answered: the route it fell under (RoutePattern,
  // never the raw path; "unmatched" when its target could not be read), the
  // status, and the seconds from its first byte to the last byte of its answer.
  // Runs on the connection's thread.
  std::function<void(std::string_view route, unsigned status, double seconds)> observe;
};

// The reply for a path that no API endpoint has (GET / and the page's
// assets); null when there is no such page.
using PageHandler = std::function<std::unique_ptr<Reply>(std::string_view path)>;

class HttpServer {
 public:
  // Listens on `port` (a decimal number; "0" picks a free one, the same on
  // every address) on the addresses of the options' listen host, or every
  // local address, and starts serving. `api` and `pipeline` must outlive the
  // server.
  static base::Result<std::unique_ptr<HttpServer>> Start(std::string_view port, const Api& api,
                                                         serving::CallPipeline& pipeline, PageHandler page,
                                                         const ServerOptions& options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port it listens on.
  uint16_t port() const;

  // Begins the stop, from any thread, once, and returns: the port is
  // closed, /healthz answers 503, connections that wait for a request are
  // closed at once, and calls under way (their body arriving, their work,
  // their answer) finish, their answers sent with Connection: close. Those
  // still under way at `deadline` are cancelled and their connections
  // closed; time_point::max() means no limit.
  void Stop(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

  // Returns when the server has stopped and every connection has ended.
  void Wait();

  class Impl;  // the listener and its connections, in server.cc

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http

#endif  // HTTP_SERVER_H_
