// The byte stream of one HTTP connection: TCP with Beast's timeouts, and TLS
// over it when the server has a certificate. One type for both, chosen per
// connection at run time, so that the connection's steps are written once:
// reads and writes go through TLS when it is on, and the timeouts, the socket
// and closing always act on the TCP stream underneath, whose timeouts then
// bound the handshake and every TLS record as well.
#ifndef HTTP_CONNECTION_STREAM_H_
#define HTTP_CONNECTION_STREAM_H_

#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace http {

class ConnectionStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  // Plaintext when `tls` is null; else a server's TLS stream with that
  // context, which must outlive the stream.
  ConnectionStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls) : tcp_(std::move(socket)) {
    if (tls != nullptr) tls_ = std::make_unique<TlsLayer>(tcp_, *tls);
  }
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  executor_type get_executor() { return tcp_.get_executor(); }
  bool tls() const { return tls_ != nullptr; }

  // Bounds the operations begun from now on; when the time is up the socket
  // is closed and they fail.
  template <class Duration>
  void expires_after(Duration duration) {
    tcp_.expires_after(duration);
  }
  boost::asio::ip::tcp::socket& socket() { return tcp_.socket(); }
  // Cancels what is under way on the socket, which stays open.
  void cancel() { tcp_.cancel(); }
  void close() { tcp_.close(); }

  // Reads and writes, as the HTTP layer's stream (Beast's AsyncReadStream
  // and AsyncWriteStream).
  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    if (tls_) {
      tls_->async_read_some(buffers, std::forward<Handler>(handler));
    } else {
      tcp_.async_read_some(buffers, std::forward<Handler>(handler));
    }
  }
  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    if (tls_) {
      tls_->async_write_some(buffers, std::forward<Handler>(handler));
    } else {
      tcp_.async_write_some(buffers, std::forward<Handler>(handler));
    }
  }

  // The server's side of the TLS handshake, whose first bytes `buffers` were
  // read raw already; the handler is told how many of them it used. Only
  // with TLS.
  template <class ConstBuffers, class Handler>
  void AsyncHandshake(const ConstBuffers& buffers, Handler&& handler) {
    tls_->async_handshake(boost::asio::ssl::stream_base::server, buffers, std::forward<Handler>(handler));
  }

  // Tells a TLS client that nothing more comes (the close_notify alert)
  // without waiting for its own, which a client that stops reading never
  // sends; completes at once without TLS. Only when no read or write is
  // under way.
  template <class Handler>
  void AsyncSendCloseNotify(Handler&& handler) {
    if (!tls_)
      return boost::asio::post(get_executor(), [handler = std::forward<Handler>(handler)]() mutable {
        handler(boost::beast::error_code());
      });
    // Marked as received already, the shutdown only writes the alert.
    SSL_set_shutdown(tls_->native_handle(), SSL_get_shutdown(tls_->native_handle()) | SSL_RECEIVED_SHUTDOWN);
    tls_->async_shutdown(std::forward<Handler>(handler));
  }

  // Reads raw bytes off the socket, past TLS: the first bytes of a
  // connection, before its handshake, and the rest of a request dropped
  // after the connection's answer and alert were sent.
  template <class MutableBuffers, class Handler>
  void AsyncReadRaw(const MutableBuffers& buffers, Handler&& handler) {
    tcp_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  // Writes all of `buffers` raw, past TLS: the plain answer to a client that
  // speaks plain HTTP to the TLS port.
  template <class ConstBuffers, class Handler>
  void AsyncWriteRaw(const ConstBuffers& buffers, Handler&& handler) {
    boost::asio::async_write(tcp_, buffers, std::forward<Handler>(handler));
  }

 private:
  using TlsLayer = boost::beast::ssl_stream<boost::beast::tcp_stream&>;

  boost::beast::tcp_stream tcp_;
  std::unique_ptr<TlsLayer> tls_;  // null: plaintext
};

}  // namespace http

#endif  // HTTP_CONNECTION_STREAM_H_
