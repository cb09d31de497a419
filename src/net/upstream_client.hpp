#pragma once
// The HTTP/1.1 client for the daemon's own back-ends (loopback or the configured back-end
// host): the answer's head first, then its body streamed piece by piece as it arrives (no
// waiting for a full buffer), with an optional time limit. The proxy forwards with it, the
// health wait, context probe and health route poll with it. A request that names the run
// of its back-end (`pool_identity`) may reuse an idle connection of the calling
// io_context (upstream_pool.hpp), and its connection goes idle again once its answer has
// been read to the end.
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
  // The UpstreamIdentity of the back-end's run: its idle connections may carry the
  // request. 0: a connection of its own, closed after the answer.
  std::uint64_t pool_identity = 0;
};

struct UpstreamConnection;  // defined by the implementation

// An answer whose head has arrived; it owns the connection until the body has ended. A
// connection whose answer was not read to its end (or that carried "Connection: close",
// HTTP/1.0 or a failure) closes when the answer is destroyed; any other goes back to its
// pool when the end of the body is read.
class UpstreamResponse {
 public:
  // An empty answer without a connection (Asio builds one for an awaited operation that
  // ends by an exception, e.g. the losing side of `open_upstream(...) || watcher`).
  UpstreamResponse();
  // The answer whose head `connection` has read (the head is moved out of its parser).
  explicit UpstreamResponse(std::unique_ptr<UpstreamConnection> connection);
  UpstreamResponse(UpstreamResponse&&) noexcept;
  UpstreamResponse& operator=(UpstreamResponse&&) noexcept;
  ~UpstreamResponse();

  const HttpResponseHead& head() const;
  // The head's headers, moved out: head().headers is empty afterwards.
  std::vector<HttpHeader> take_headers();

  // The next piece of the body, as soon as any bytes of it arrive; nothing once the body has
  // ended (at once for a HEAD request). Cancellable through the awaiting operation's
  // cancellation slot: a cancelled read fails with Aborted. Any failure closes the
  // connection (a back-end sees its client go away), and later calls fail too.
  boost::asio::awaitable<std::expected<std::optional<std::string>, HttpError>> next_chunk();

  // The start of the body that arrived together with the head, taken without waiting;
  // empty when none. Call before the first next_chunk. Malformed bytes close the
  // connection, and next_chunk then fails.
  std::string take_ready();

  // True when the body has been read to its end without a failure: the connection goes back
  // to its pool (or closes) as with next_chunk's end, and next_chunk gives the end at once.
  bool finish_if_ended();

  // Ends a pending next_chunk at once: it fails with Aborted and the connection closes.
  void interrupt();

 private:
  // Hands the connection back to its pool, or closes it, once the body has ended.
  void release();

  // The connection and the head in one allocation, so that moving an answer along the
  // caller's chain of results costs a pointer.
  struct State;
  std::unique_ptr<State> state_;
};

class OneShotEvent;

// Connects (with TCP_NODELAY; an IP address without the resolver) or takes an idle pooled
// connection, sends the request's head and body in one write and reads the answer's head,
// skipping interim 1xx heads. A request that fails on a reused connection before any byte
// of an answer goes once more on a new connection only when writing it failed, or when it
// is a GET or HEAD: a back-end that read a request and then dropped the connection may have
// acted on it. Bytes beyond the exact end of an answer end the trust in the back-end's run
// (upstream_pool.hpp). `head_timeout` bounds connecting,
// sending and the head; the body has no time limit. Once `cancelled_by` (when given) is
// set, the exchange ends with Aborted, at once when it is already set (no connection is
// taken or made then). The event may be set from any thread; the calling coroutine's
// executor must then be a single-threaded one. Errors: Connect, Timeout, Aborted
// (cancelled) or Transport.
boost::asio::awaitable<std::expected<UpstreamResponse, HttpError>> open_upstream(
    UpstreamRequest request, std::optional<std::chrono::milliseconds> head_timeout = std::nullopt,
    const OneShotEvent* cancelled_by = nullptr);

// The whole exchange under one time limit, the body read up to `max_body_bytes`
// (BodyTooLarge beyond).
boost::asio::awaitable<std::expected<HttpResponse, HttpError>> fetch_upstream(
    UpstreamRequest request, std::chrono::milliseconds timeout, std::size_t max_body_bytes);

}  // namespace tesmari::net
