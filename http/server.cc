#include "http/server.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "formats/model_count.h"
#include "http/connection_stream.h"
#include "logging/logger.h"
#include "serving/listen_addresses.h"
#include "tls/handshake_failure.h"
#include "tls/server_context.h"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Request line and headers together; more is refused with 431.
constexpr size_t kHeaderLimit = 64 * 1024;
// After an early refusal (413, 415, ...) the rest of a body is read and
// dropped for this long, so that the client, still sending, gets to read
// the answer instead of a reset connection.
constexpr auto kDrainTime = std::chrono::seconds(5);
// A failed accept (out of descriptors, say) is retried after this.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// A TLS connection that the server ends tells its client so (close_notify);
// a client that does not take even that is cut after this.
constexpr auto kCloseNotifyTime = std::chrono::seconds(1);

// The first bytes of a TLS connection are read raw, to tell a client that
// speaks plain HTTP to the port (whose first byte is a method's letter; a
// TLS record begins with a byte below 0x20).
constexpr size_t kFirstBytes = 4096;
// What such a client is answered before the connection ends.
const std::string& PlainHttpOnTlsPort() {
  static const std::string kBody = "this port speaks HTTPS: send the request with TLS\n";
  static const std::string kAnswer =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(kBody.size()) +
      "\r\nConnection: close\r\n\r\n" + kBody;
  return kAnswer;
}

// Connections are descriptors: as many as the hard limit allows.
void RaiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

bool IsParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

class Session;

class HttpServer::Impl {
 public:
  Impl(const Api& api, serving::CallPipeline& pipeline, PageHandler page, const ServerOptions& options,
       std::unique_ptr<asio::ssl::context> tls)
      : api_(api), pipeline_(pipeline), page_(std::move(page)), options_(options), tls_(std::move(tls)) {}

  base::Result<bool> Listen(uint16_t port);
  void Run();
  void Stop(std::chrono::steady_clock::time_point deadline);
  void Wait();
  uint16_t port() const { return port_; }

  const Api& api() const { return api_; }
  serving::CallPipeline& pipeline() { return pipeline_; }
  const PageHandler& page() const { return page_; }
  const ServerOptions& options() const { return options_; }
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  asio::io_context& context() { return context_; }
  void Forget(Session* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(session);
    if (sessions_.empty()) ended_.notify_all();
  }
  // A call's work went to the pool, whose thread holds a session and the
  // server's executors until it has handed the answer on; Wait() waits for
  // every such call to have let go of them.
  void CallEnteredPool() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++callsOnPool_;
  }
  void CallLeftPool() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--callsOnPool_ == 0) poolEmptied_.notify_all();
  }

 private:
  // A listening socket on one address, with the timer of its next try
  // after a failed accept; both on a strand of their own.
  struct Acceptor {
    explicit Acceptor(asio::io_context& context) : socket(asio::make_strand(context)), retry(socket.get_executor()) {}
    tcp::acceptor socket;
    asio::steady_timer retry;
  };

  // Binds and listens on `endpoint`, or says why it cannot.
  base::Result<std::unique_ptr<Acceptor>> listenOn(const tcp::endpoint& endpoint);
  void accept(Acceptor& acceptor);
  std::vector<std::shared_ptr<Session>> openSessions();
  // On a thread of its own during the stop: cancels what still runs at the
  // deadline, unless every connection has ended before.
  void cancelAt(std::chrono::steady_clock::time_point deadline);

  const Api& api_;
  serving::CallPipeline& pipeline_;
  const PageHandler page_;
  const ServerOptions options_;
  const std::unique_ptr<asio::ssl::context> tls_;  // null: plaintext
  asio::io_context context_;
  // One for each address listened on; the list is fixed once listening.
  std::vector<std::unique_ptr<Acceptor>> acceptors_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
  // Every open connection, for the stop to reach the idle ones.
  std::mutex mutex_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;  // guarded by mutex_
  std::condition_variable ended_;                                  // the last connection ended, or Wait returns
  bool waited_ = false;                                            // guarded by mutex_
  std::thread graceThread_;                                        // guarded by mutex_
  size_t callsOnPool_ = 0;                                         // guarded by mutex_
  std::condition_variable poolEmptied_;
  friend class Session;
};

// One connection: requests read one after another, each answered before the
// next is read. Every step runs on the connection's strand; only the call's
// work may run elsewhere (the pool), and it hands its reply back to the strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpServer::Impl& server, tcp::socket socket, asio::ssl::context* tls)
      : server_(server), stream_(std::move(socket), tls), fd_(stream_.socket().native_handle()) {}
  ~Session() { server_.Forget(this); }

  // Under TLS the handshake comes first, within the time a request's headers
  // have: a client that never completes it is cut like a slow sender. One
  // that speaks plain HTTP is told so in plain HTTP.
  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->stream_.tls()) return self->waitForRequest();
      self->state_ = State::kHandshake;
      self->start_ = std::chrono::steady_clock::now();
      self->stream_.expires_after(self->options().headerTimeout);
      self->stream_.AsyncReadRaw(self->buffer_.prepare(kFirstBytes), [self](const beast::error_code& ec, size_t bytes) {
        if (ec) return self->close();
        self->buffer_.commit(bytes);
        const char first = static_cast<const char*>(self->buffer_.data().data())[0];
        if (first >= 'A' && first <= 'Z') return self->refusePlainHttp();
        self->stream_.AsyncHandshake(self->buffer_.data(), [self](const beast::error_code& ec, size_t used) {
          // The TLS engine takes the bytes it is given whole.
          if (ec || used != self->buffer_.size()) {
            if (ec.category() == asio::error::get_ssl_category()) self->logHandshakeFailure(ec);
            return self->close();
          }
          self->buffer_.consume(used);
          self->waitForRequest();
        });
      });
    });
  }

  // From any thread, at the stop: ends the connection unless a request has
  // begun (any of its bytes come, its work, its answer), whose answer still
  // goes out; the connection ends after it.
  void CloseUnlessBusy() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      switch (self->state_) {
        case State::kReadingHeader:
        case State::kReadingBody:
        case State::kWorking:
        case State::kWriting:
        case State::kClosing:
        case State::kClosed: return;
        case State::kWaiting:
          if (self->bytesUnread()) return;  // read on, as a request begun
          // A TLS client is told with an alert, once the wait is cancelled.
          if (self->stream_.tls()) {
            self->state_ = State::kClosing;
            return self->stream_.cancel();
          }
          return self->close();
        default: return self->close();
      }
    });
  }

  // From any thread, when the stop's grace has passed: the call under way is
  // cancelled and the connection closed, whatever it was doing.
  void Cancel() {
    cancelled_.store(true, std::memory_order_release);
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

 private:
  enum class State {
    kHandshake,
    kWaiting,
    kReadingHeader,
    kReadingBody,
    kWorking,
    kWriting,
    kDraining,
    kClosing,
    kClosed
  };

  const ServerOptions& options() const { return server_.options(); }

  // The client's address and port, for log lines.
  std::string peer() {
    beast::error_code ec;
    const tcp::endpoint endpoint = stream_.socket().remote_endpoint(ec);
    if (ec) return "an unknown client";
    asio::ip::address address = endpoint.address();
    // The dual-stack socket sees IPv4 clients as IPv6 ones.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    const std::string text = address.to_string();
    return (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(endpoint.port());
  }

  // A handshake that TLS refused: what the client did wrong, where that is
  // known, else OpenSSL's reason.
  void logHandshakeFailure(const beast::error_code& ec) {
    const std::string reason = ec.message();
    const std::string_view meaning = tls::HandshakeFailureMeaning(reason);
    if (!meaning.empty()) {
      logging::Logf("HTTP port: %.*s (%s)", static_cast<int>(meaning.size()), meaning.data(), peer().c_str());
    } else {
      logging::Logf("HTTP port: TLS handshake with %s failed: %s", peer().c_str(), logging::Sanitize(reason).c_str());
    }
  }

  // The plain answer to plain HTTP on the TLS port, then the end of the
  // connection: the rest of what the client sends is dropped for a while, so
  // that it can read the answer.
  void refusePlainHttp() {
    state_ = State::kWriting;
    logging::Logf("HTTP port: plain HTTP from %s on the TLS port, answered 400", peer().c_str());
    stream_.expires_after(options().writeTimeout);
    stream_.AsyncWriteRaw(asio::buffer(PlainHttpOnTlsPort()),
                          [self = shared_from_this()](const beast::error_code& ec, size_t) {
                            self->observe(400);
                            if (ec) return self->close();
                            self->state_ = State::kDraining;
                            self->stream_.expires_after(kDrainTime);
                            beast::error_code ignored;
                            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                            self->drain();
                          });
  }

  // Between requests: the idle timeout runs until the next request's first
  // byte, then the header timeout.
  void waitForRequest() {
    if (server_.stopping()) return finish();
    state_ = State::kWaiting;
    modelLimit_.reset();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(options().maxBodyBytes);
    if (buffer_.size() > 0) return readHeader();  // the next request came with the last
    stream_.expires_after(options().idleTimeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](const beast::error_code& ec, size_t bytes) {
                              if (self->state_ == State::kClosing) return self->finish();  // the stop came
                              if (ec) return self->close();
                              self->buffer_.commit(bytes);
                              self->readHeader();
                            });
  }

  void readHeader() {
    state_ = State::kReadingHeader;
    head_ = false;
    start_ = std::chrono::steady_clock::now();
    routePattern_ = "unmatched";
    stream_.expires_after(options().headerTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](const beast::error_code& ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(const beast::error_code& ec) {
    if (ec) return failRead(ec);
    const bhttp::request<bhttp::string_body>& request = parser_->get();
    keepAlive_ = request.keep_alive();
    head_ = request.method() == bhttp::verb::head;
    target_ = std::string(request.target());
    routePattern_ = RoutePattern(target_);
    std::variant<Route, Reply> found =
        FindRoute(View(request.method_string()), View(request.target()),
                  [this](std::string_view path) { return server_.page() && server_.page()(path) != nullptr; });
    if (Reply* refusal = std::get_if<Reply>(&found)) return refuse(std::move(*refusal));
    route_ = std::get<Route>(found);
    if (route_.takesBody) {
      if (std::unique_ptr<Reply> refusal = CheckContentType(View(request[bhttp::field::content_type]))) {
        return refuse(std::move(*refusal));
      }
    }
    if (parser_->is_done()) return onRequest();
    if (beast::iequals(request[bhttp::field::expect], "100-continue")) {
      auto goOn = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
      stream_.expires_after(options().writeTimeout);
      bhttp::async_write(stream_, *goOn, [self = shared_from_this(), goOn](const beast::error_code& ec, size_t) {
        if (ec) return self->close();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  // The body's time runs from the end of the headers, over all its pieces.
  void readBody() {
    state_ = State::kReadingBody;
    stream_.expires_after(options().bodyTimeout);
    if (route_.endpoint == Endpoint::kClassify) modelLimit_.emplace(server_.pipeline().maxModels());
    readBodyPiece();
  }

  // A classify call's body is read in pieces, each counted as it comes: a
  // list longer than any answer can hold is refused from its first models
  // past that count, without waiting for the rest.
  void readBodyPiece() {
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           [self = shared_from_this()](const beast::error_code& ec, size_t) {
                             if (ec) return self->failRead(ec);
                             if (self->parser_->is_done()) return self->onRequest();
                             if (self->modelLimit_ && self->modelLimit_->Exceeded(self->parser_->get().body())) {
                               Reply refusal = ReplyOf(self->server_.pipeline().RefuseTooManyModels());
                               self->server_.api().LogCallSummary(Endpoint::kClassify, refusal,
                                                                  std::chrono::steady_clock::now() - self->start_);
                               return self->refuse(std::move(refusal));
                             }
                             self->readBodyPiece();
                           });
  }

  void failRead(const beast::error_code& ec) {
    if (ec == bhttp::error::body_limit) {
      return refuse(ErrorReply(GrpcCode::kResourceExhausted,
                               "the request body is larger than " + std::to_string(options().maxBodyBytes) + " bytes",
                               413));
    }
    if (ec == bhttp::error::header_limit) {
      return refuse(ErrorReply(GrpcCode::kInvalidArgument,
                               "the request headers are larger than " + std::to_string(kHeaderLimit) + " bytes", 431));
    }
    if (IsParseError(ec)) return refuse(ErrorReply(GrpcCode::kInvalidArgument, "malformed request: " + ec.message()));
    close();  // the client left, or took too long
  }

  void onRequest() {
    switch (route_.endpoint) {
      case Endpoint::kHealth: return respond(HealthReply(!server_.stopping()));
      case Endpoint::kProperties: return respond(server_.api().Properties());
      case Endpoint::kKnowledge: return respond(server_.api().Knowledge());
      case Endpoint::kUnknown: return respond(server_.api().Unknown());
      case Endpoint::kMetrics:
        return respond(options().metrics ? options().metrics()
                                         : ErrorReply(GrpcCode::kNotFound, "metrics are not collected"));
      case Endpoint::kPage: {
        const std::string_view path = std::string_view(target_).substr(0, target_.find('?'));
        std::unique_ptr<Reply> page = server_.page() ? server_.page()(path) : nullptr;
        return respond(page ? std::move(*page) : NoSuchPage(path));
      }
      case Endpoint::kGroup:
      case Endpoint::kExplain:
      case Endpoint::kClassify: return startCall();
    }
  }

  // The call's work, through the pipeline that gRPC calls go through too.
  // A call whose body was arriving when the stop began is answered too.
  void startCall() {
    state_ = State::kWorking;
    auto* call = new Call(shared_from_this(), std::move(parser_->get().body()), route_.endpoint, start_);
    parser_.reset();
    server_.CallEnteredPool();
    server_.pipeline().Run(MethodOf(call->endpoint()), call->bodyBytes(), call);
  }

  // One call on its way through the pipeline, which may run it on the pool,
  // where the connection has no step of its own waiting: it keeps the session
  // and the server's threads until it has handed the reply back to the
  // connection's strand. Deletes itself when the pipeline ends it.
  class Call final : public serving::CallPort {
   public:
    Call(std::shared_ptr<Session> session, std::string body, Endpoint endpoint,
         std::chrono::steady_clock::time_point start)
        : session_(std::move(session)),
          body_(std::move(body)),
          endpoint_(endpoint),
          start_(start),
          working_(std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
              session_->server_.context().get_executor())) {}

    Endpoint endpoint() const { return endpoint_; }
    size_t bodyBytes() const { return body_.size(); }

    base::Result<serving::EncodedRequest, models::CallOutcome> TakeRequest(size_t maxModels) override {
      return ReadCallBody(endpoint_, std::move(body_), maxModels);
    }

    bool Cancelled() override { return session_->cancelled_.load(std::memory_order_acquire) || session_->peerGone(); }

    models::CallOutcome WriteAnswer(std::unique_ptr<handlers::SerializedAnswer> answer) override {
      return PrintCallAnswer(std::move(answer), &answered_);
    }

    void End(models::CallOutcome outcome) override {
      Reply reply;
      if (outcome.ok()) {
        reply.body = std::move(answered_);
        reply.models = outcome.models;
      } else {
        reply = ReplyOf(outcome);
      }
      std::shared_ptr<Session> self = std::move(session_);
      HttpServer::Impl& server = self->server_;
      // Explanations are not classification calls: no summary line.
      if (endpoint_ != Endpoint::kExplain) {
        server.api().LogCallSummary(endpoint_, reply, std::chrono::steady_clock::now() - start_);
      }
      auto working = std::move(working_);
      asio::dispatch(self->stream_.get_executor(),
                     [self, reply = std::move(reply), working]() mutable { self->respond(std::move(reply)); });
      // Let go of the session and the threads' guard here, in this order and
      // before the server may end: once the guard is gone its threads may
      // end, and a session let go of later could end after the server.
      delete this;
      self.reset();
      working.reset();
      server.CallLeftPool();
    }

   private:
    std::shared_ptr<Session> session_;
    std::string body_;
    std::string answered_;  // the answer's JSON, once written
    const Endpoint endpoint_;
    const std::chrono::steady_clock::time_point start_;
    std::shared_ptr<asio::executor_work_guard<asio::io_context::executor_type>> working_;
  };

  // True when the client has sent bytes that the connection has not read.
  bool bytesUnread() const {
    int unread = 0;
    return ::ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0;
  }

  // True once the client has closed its end: the call's answer has no one
  // to go to. Asked from the call's thread while the connection waits. The
  // end of the client's stream shows even behind bytes not yet read, such as
  // the alert a TLS client sends before it closes.
  bool peerGone() const {
    pollfd connection{fd_, POLLRDHUP, 0};
    return ::poll(&connection, 1, 0) > 0 && (connection.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  // Answers a request whose body was not read (or not whole), then ends the
  // connection. What arrived of the body is dropped at once.
  void refuse(Reply reply) {
    parser_.reset();
    modelLimit_.reset();
    keepAlive_ = false;
    respond(std::move(reply), /*drain=*/true);
  }

  // A HEAD request is answered with the headers that GET would have, the
  // body's length among them, and no body.
  void respond(Reply reply, bool drain = false) {
    if (state_ == State::kClosed) return;  // cancelled at the stop while the call ran
    state_ = State::kWriting;
    bhttp::response_header<> header;
    header.version(11);
    header.result(reply.status);
    header.set(bhttp::field::content_type, reply.contentType);
    if (!reply.allow.empty()) header.set(bhttp::field::allow, reply.allow);
    const size_t bodyBytes = reply.body.size();
    if (head_) {
      return send(std::make_shared<bhttp::response<bhttp::empty_body>>(std::move(header)), reply.status, drain,
                  bodyBytes);
    }
    send(std::make_shared<bhttp::response<bhttp::string_body>>(std::move(header), std::move(reply.body)), reply.status,
         drain, bodyBytes);
  }

  // Writes `response`, whose Content-Length is `bodyBytes`, then waits for
  // the next request, drains the rest of this one, or ends the connection.
  template <class Body>
  void send(std::shared_ptr<bhttp::response<Body>> response, unsigned status, bool drain, size_t bodyBytes) {
    const bool keepAlive = keepAlive_ && !drain && !server_.stopping();
    response->keep_alive(keepAlive);
    response->content_length(bodyBytes);
    stream_.expires_after(options().writeTimeout);
    bhttp::async_write(
        stream_, *response,
        [self = shared_from_this(), response, keepAlive, drain, status](const beast::error_code& ec, size_t) {
          self->observe(status);
          if (ec) return self->close();
          if (drain) return self->drainAndClose();
          if (!keepAlive) return self->finish();
          self->waitForRequest();
        });
  }

  // Tells the server's observer of the request just answered.
  void observe(unsigned status) const {
    if (!options().observe) return;
    options().observe(routePattern_, status,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  }

  void drainAndClose() {
    state_ = State::kDraining;
    stream_.expires_after(kDrainTime);
    stream_.AsyncSendCloseNotify([self = shared_from_this()](const beast::error_code& ec) {
      if (ec) return self->close();
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->drain();
    });
  }

  // The rest of the request is dropped as it comes, below TLS: the answer
  // has been sent and nothing more will be read as HTTP.
  void drain() {
    buffer_.clear();
    stream_.AsyncReadRaw(buffer_.prepare(64 * 1024), [self = shared_from_this()](const beast::error_code& ec, size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  // Ends a connection with nothing under way on it: a TLS client is told
  // with an alert first, so that it can tell the end from a cut.
  void finish() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosing;
    stream_.expires_after(kCloseNotifyTime);
    stream_.AsyncSendCloseNotify([self = shared_from_this()](const beast::error_code&) { self->close(); });
  }

  void close() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  HttpServer::Impl& server_;
  ConnectionStream stream_;
  const int fd_;
  std::atomic<bool> cancelled_{false};  // set at the stop's deadline
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<formats::ModelCountLimit> modelLimit_;  // while a classify call's body arrives
  State state_ = State::kWaiting;
  bool keepAlive_ = true;
  bool head_ = false;  // the request is HEAD: its answer goes without the body
  Route route_{Endpoint::kPage, false};
  std::string target_;
  // The request's route as the metrics name it, and when its first byte came.
  std::string_view routePattern_ = "unmatched";
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

base::Result<std::unique_ptr<HttpServer::Impl::Acceptor>> HttpServer::Impl::listenOn(const tcp::endpoint& endpoint) {
  using Listening = base::Result<std::unique_ptr<Acceptor>>;
  auto acceptor = std::make_unique<Acceptor>(context_);
  beast::error_code ec;
  acceptor->socket.open(endpoint.protocol(), ec);
  if (!ec) acceptor->socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->socket.bind(endpoint, ec);
  if (!ec) acceptor->socket.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Listening::Failure(ec.message());
  return acceptor;
}

base::Result<bool> HttpServer::Impl::Listen(uint16_t port) {
  using Listening = base::Result<bool>;
  if (!options_.listenHost.empty()) {
    const base::Result<std::vector<serving::ListenAddress>> found = serving::ResolveListenHost(options_.listenHost);
    if (!found.ok()) {
      return Listening::Failure("HTTP port " + std::to_string(port) + " on " + options_.listenHost + ": " +
                                found.error());
    }
    for (const serving::ListenAddress& address : found.value()) {
      tcp::endpoint endpoint;
      const size_t length = address.address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      memcpy(endpoint.data(), &address.address, length);
      endpoint.resize(length);
      // A free port chosen for the first address is taken on the others too.
      endpoint.port(port);
      base::Result<std::unique_ptr<Acceptor>> acceptor = listenOn(endpoint);
      if (!acceptor.ok()) {
        return Listening::Failure("HTTP port " + std::to_string(port) + " on " + address.host + ": " +
                                  acceptor.error());
      }
      if (port == 0) port = acceptor.value()->socket.local_endpoint().port();
      acceptors_.push_back(std::move(acceptor).value());
    }
    port_ = port;
    return true;
  }
  // Every address: one dual-stack socket, or IPv4's alone without IPv6.
  beast::error_code ec;
  auto acceptor = std::make_unique<Acceptor>(context_);
  tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
  acceptor->socket.open(endpoint.protocol(), ec);
  if (!ec) acceptor->socket.set_option(asio::ip::v6_only(false), ec);
  if (ec) {
    ec = {};
    if (acceptor->socket.is_open()) acceptor->socket.close(ec);
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
    acceptor->socket.open(endpoint.protocol(), ec);
  }
  if (!ec) acceptor->socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->socket.bind(endpoint, ec);
  if (!ec) acceptor->socket.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Listening::Failure("HTTP port " + std::to_string(port) + ": " + ec.message());
  port_ = acceptor->socket.local_endpoint().port();
  acceptors_.push_back(std::move(acceptor));
  return true;
}

void HttpServer::Impl::Run() {
  for (const std::unique_ptr<Acceptor>& acceptor : acceptors_) {
    asio::post(acceptor->socket.get_executor(), [this, &acceptor = *acceptor] { accept(acceptor); });
  }
  for (size_t i = 0; i < std::max<size_t>(1, options_.threads); ++i) threads_.emplace_back([this] { context_.run(); });
}

void HttpServer::Impl::accept(Acceptor& acceptor) {
  acceptor.socket.async_accept(asio::make_strand(context_),
                               [this, &acceptor](const beast::error_code& ec, tcp::socket socket) {
                                 if (stopping() || !acceptor.socket.is_open()) return;
                                 if (ec) {
                                   acceptor.retry.expires_after(kAcceptRetry);
                                   acceptor.retry.async_wait([this, &acceptor](const beast::error_code&) {
                                     if (!stopping()) accept(acceptor);
                                   });
                                   return;
                                 }
                                 beast::error_code ignored;
                                 socket.set_option(tcp::no_delay(true), ignored);
                                 auto session = std::make_shared<Session>(*this, std::move(socket), tls_.get());
                                 {
                                   std::lock_guard<std::mutex> lock(mutex_);
                                   sessions_.emplace(session.get(), session);
                                 }
                                 session->Start();
                                 accept(acceptor);
                               });
}

std::vector<std::shared_ptr<Session>> HttpServer::Impl::openSessions() {
  std::vector<std::shared_ptr<Session>> open;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [raw, weak] : sessions_) {
    if (std::shared_ptr<Session> session = weak.lock()) open.push_back(std::move(session));
  }
  return open;
}

void HttpServer::Impl::Stop(std::chrono::steady_clock::time_point deadline) {
  if (stopping_.exchange(true, std::memory_order_acq_rel)) return;
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!waited_) graceThread_ = std::thread([this, deadline] { cancelAt(deadline); });
  }
  for (const std::unique_ptr<Acceptor>& acceptor : acceptors_) {
    asio::post(acceptor->socket.get_executor(), [&acceptor = *acceptor] {
      beast::error_code ignored;
      acceptor.socket.close(ignored);
      acceptor.retry.cancel();
    });
  }
  for (const std::shared_ptr<Session>& session : openSessions()) session->CloseUnlessBusy();
}

void HttpServer::Impl::cancelAt(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_.wait_until(lock, deadline, [this] { return sessions_.empty() || waited_; })) return;
  }
  for (const std::shared_ptr<Session>& session : openSessions()) session->Cancel();
}

void HttpServer::Impl::Wait() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  std::thread grace;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waited_ = true;
    grace = std::move(graceThread_);
  }
  ended_.notify_all();
  if (grace.joinable()) grace.join();
  std::unique_lock<std::mutex> lock(mutex_);
  poolEmptied_.wait(lock, [this] { return callsOnPool_ == 0; });
}

base::Result<std::unique_ptr<HttpServer>> HttpServer::Start(std::string_view port, const Api& api,
                                                            serving::CallPipeline& pipeline, PageHandler page,
                                                            const ServerOptions& options) {
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number > 65535) {
    return base::Result<std::unique_ptr<HttpServer>>::Failure("invalid HTTP port \"" + std::string(port) + "\"");
  }
  RaiseDescriptorLimit();
  std::unique_ptr<asio::ssl::context> tls;
  if (options.certificates != nullptr) {
    base::Result<tls::SslCtxPtr> native = tls::NewServerContext(options.certificates);
    if (!native.ok()) return base::Result<std::unique_ptr<HttpServer>>::Failure("HTTP TLS: " + native.error());
    tls = std::make_unique<asio::ssl::context>(native.value().release());  // takes it over
  }
  auto impl = std::make_unique<Impl>(api, pipeline, std::move(page), options, std::move(tls));
  base::Result<bool> listening = impl->Listen(static_cast<uint16_t>(number));
  if (!listening.ok()) return base::Result<std::unique_ptr<HttpServer>>::Failure(listening.error());
  impl->Run();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  impl_->Stop(std::chrono::steady_clock::time_point::max());
  impl_->Wait();
}

uint16_t HttpServer::port() const { return impl_->port(); }
void HttpServer::Stop(std::chrono::steady_clock::time_point deadline) { impl_->Stop(deadline); }
void HttpServer::Wait() { impl_->Wait(); }

}  // namespace http
