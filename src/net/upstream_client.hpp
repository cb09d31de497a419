#pragma once
// The HTTP/1.1 client for the daemon's own back-ends (loopback or the configured back-end
// host): one request per connection, the answer's head first, then its body streamed piece
// by piece as it arrives (no waiting for a full buffer), with an optional time limit. The
// proxy forwards with it, the health wait, context probe and health route poll with it.
//
// Not thread-safe: an UpstreamResponse belongs to one task at a time. Pass named variables,
// not braced temporaries, for the request (g++ 12 destroys a braced temporary passed by
// value to a coroutine twice).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/http_message.hpp"

namespace tesmari::net {

struct UpstreamRequest {
  std::string method = "GET";  // any method token, extension methods included
  std::string host;
  std::uint16_t port = 0;
  std::string target = "/";  // path and query
  // Sent in this order. The client frames the request itself: it sets "Host: host:port"
  // and, for a body, "Content-Length"; copies of Host, Content-Length and
  // Transfer-Encoding given here are dropped.
  std::vector<HttpHeader> headers;
  std::string body;  // nothing is sent when empty
};

// An answer whose head has arrived; it owns the connection, which closes when the answer is
// destroyed.
class UpstreamResponse {
 public:
  struct Connection;  // defined by the implementation; built only by open_upstream

  // An empty answer without a connection (Asio builds one for an awaited operation that
  // ends by an exception, e.g. the losing side of `open_upstream(...) || watcher`).
  UpstreamResponse();
  explicit UpstreamResponse(std::unique_ptr<Connection> connection);
  UpstreamResponse(UpstreamResponse&&) noexcept;
  UpstreamResponse& operator=(UpstreamResponse&&) noexcept;
  ~UpstreamResponse();

  const HttpResponseHead& head() const;

  // The next piece of the body, as soon as any bytes of it arrive; nothing once the body has
  // ended (at once for a HEAD request). Cancellable through the awaiting operation's
  // cancellation slot: a cancelled read fails with Aborted. Any failure closes the
  // connection (a back-end sees its client go away), and later calls fail too.
  boost::asio::awaitable<std::expected<std::optional<std::string>, HttpError>> next_chunk();

 private:
  std::unique_ptr<Connection> connection_;
};

// Connects (with TCP_NODELAY), sends the request and reads the answer's head, skipping
// interim 1xx heads. `head_timeout` bounds connecting, sending and the head; the body has
// no time limit. Errors: Connect, Timeout, Aborted (cancelled) or Transport.
boost::asio::awaitable<std::expected<UpstreamResponse, HttpError>> open_upstream(
    UpstreamRequest request, std::optional<std::chrono::milliseconds> head_timeout = std::nullopt);

// The whole exchange under one time limit, the body read up to `max_body_bytes`
// (BodyTooLarge beyond).
boost::asio::awaitable<std::expected<HttpResponse, HttpError>> fetch_upstream(
    UpstreamRequest request, std::chrono::milliseconds timeout, std::size_t max_body_bytes);

}  // namespace tesmari::net
