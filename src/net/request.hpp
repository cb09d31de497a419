#pragma once
// One incoming HTTP request as a handler sees it: the head at once, the body on demand.
//
// A Request belongs to the one coroutine that serves it; it is not safe for concurrent
// use. The server keeps it alive until the answer, streamed body included, has ended.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/body_budget.hpp"
#include "net/headers.hpp"
#include "net/one_shot_event.hpp"
#include "net/peer_place.hpp"

namespace tesmari::net {

enum class HttpVersion { Http10, Http11, Http2 };

// The most body bytes `Request::read_body()` takes unless the route sets its own limit.
inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

// The remote end of the connection.
struct Peer {
  std::string address;  // "127.0.0.1"
  std::uint16_t port = 0;
  bool loopback = false;
  // The connection's number, which tells its requests from other connections': the server
  // numbers its connections from 1.
  std::uint64_t connection = 0;
  // Whether it is one of the machine's own clients, which keep a part of the server's
  // shared bounds (127.0.0.1 and ::1 only).
  PeerPlace place = PeerPlace::Remote;
};

struct RequestHead {
  std::string method;  // as sent, extension methods included: "GET", "PROPFIND"
  std::string target;  // the raw request target: path and query, still percent-encoded
  Headers headers;     // in arrival order; HTTP/2 cookie crumbs joined into one "cookie"
  HttpVersion version = HttpVersion::Http11;
  Peer peer;
};

struct BodyError {
  enum class Kind {
    LengthLimit,  // longer than the reader's limit
    Read,         // the transfer failed: a broken connection, a reset stream
    TooSlow,      // the body came too slowly: past its deadline, or its room was taken back
    Malformed,    // the client's framing of the body is broken (a bad chunk)
    Busy,         // no room in the server's body budget came in time
  };
  Kind kind;
  // "length limit exceeded", kTooManyBodies, or what went wrong while reading
  std::string message;
};

// Why a body that found no room in the server's body budget in time was not read.
inline constexpr std::string_view kTooManyBodies = "the server is holding too many request bodies";

// Where a request body comes from: implemented by each protocol engine (and by tests).
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The length the request announced, when it announced one.
  virtual std::optional<std::uint64_t> declared_length() const = 0;
  // Appends at most `max` (> 0) further bytes of the body to `out` and returns how many;
  // 0 means the body has ended. A failure is the text of what went wrong. Request gives
  // `out` room for `max` more bytes: appending them does not reallocate it.
  virtual boost::asio::awaitable<std::expected<std::size_t, std::string>> read_some(
      std::string& out, std::size_t max) = 0;
  // What read_some would give without waiting (bytes already received, or the end);
  // nothing when it would wait. Readers try it first, which spares them read_some's
  // coroutine.
  virtual std::optional<std::expected<std::size_t, std::string>> read_at_once(std::string& out,
                                                                              std::size_t max) {
    (void)out;
    (void)max;
    return std::nullopt;
  }
  // What the failure that the last read gave was: Malformed when it lies in the body itself
  // (bytes that break the protocol's framing of it, or its end before the end it
  // announced), TooSlow when the body missed its deadline, Read for the transfer's other
  // failures (a broken connection, a reset stream).
  virtual BodyError::Kind failure_kind() const { return BodyError::Kind::Read; }

  // The body's room in the server's body budget (made on first use): the client may send
  // only what the body has room for. Null when the source's bodies are not bounded.
  virtual BodyRoom* room() { return nullptr; }
  // Gives the body's room back, if it has one.
  virtual void release_room() {}
  // Lets the client send `bytes` more of the body, for which room was just taken (over
  // HTTP/2, the stream's window).
  virtual void open(std::size_t bytes) { (void)bytes; }
  // The reader waited `waited` for room: time that the body's deadline does not count.
  virtual void paused(std::chrono::steady_clock::duration waited) { (void)waited; }
};

class Request {
 public:
  // `body` null means an empty body.
  Request(RequestHead head, std::unique_ptr<BodySource> body, OneShotEvent client_gone);

  std::string_view method() const { return head_.method; }
  std::string_view target() const { return head_.target; }
  // The target's path (still percent-encoded): up to the "?"; an absolute-form target
  // ("http://host/p") gives its path ("/p").
  std::string_view path() const;
  // The text after the first "?", none when the target has no "?".
  std::optional<std::string_view> query() const;
  const Headers& headers() const { return head_.headers; }
  HttpVersion version() const { return head_.version; }
  const Peer& peer() const { return head_.peer; }

  // A value captured by the route's pattern ("{model_id}"), percent-decoded.
  std::optional<std::string_view> path_param(std::string_view name) const;
  // Set by the router when it picks the route.
  void set_path_params(std::vector<std::pair<std::string, std::string>> params);

  // Reads the whole body, at most `limit` bytes. A body that announced a larger length
  // fails at once without being read; one that turns out longer fails as soon as it
  // passes the limit ("length limit exceeded"). The body is held in no more than the
  // limit and a few KiB, also while its buffer grows. Its bytes come a read step at a
  // time, each step's room taken in the body budget before the client may send it; when
  // none comes in time the read fails (Busy; Read when the client left meanwhile;
  // TooSlow when the room was taken back for another request). A wait for room is no
  // part of the body's deadline. A read that fails gives its room back; that of a body
  // read whole holds its size until release_body_room. The body can be read once; a
  // second call is a Read failure.
  boost::asio::awaitable<std::expected<std::string, BodyError>> read_body(std::size_t limit);
  // read_body with the route's limit (kDefaultBodyLimit unless the route set one).
  boost::asio::awaitable<std::expected<std::string, BodyError>> read_body();
  std::size_t body_limit() const { return body_limit_; }
  // Set by the router when it picks the route.
  void set_body_limit(std::size_t limit) { body_limit_ = limit; }
  // Gives back the room that the body holds in the server's body budget. The server calls
  // it once the service has answered: by then the handler has dropped the body or sent it
  // on, even when its answer goes on streaming for long.
  void release_body_room() {
    if (body_) body_->release_room();
  }

  // Set when the client has gone away: the connection closed or broke (HTTP/1.1), or the
  // stream was reset (HTTP/2). Race long waits against `client_gone().wait()`.
  const OneShotEvent& client_gone() const { return client_gone_; }

 private:
  RequestHead head_;
  std::unique_ptr<BodySource> body_;
  bool body_taken_ = false;
  std::size_t body_limit_ = kDefaultBodyLimit;
  OneShotEvent client_gone_;
  std::vector<std::pair<std::string, std::string>> path_params_;
};

}  // namespace tesmari::net
