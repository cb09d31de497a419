#pragma once
// A loopback HTTP server for client tests. It reads one request per connection and answers
// with a script of raw bytes and pauses, so a test controls framing and timing exactly
// (interim heads, chunked or close-delimited bodies, slow events, early hang-ups).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tesmari::test_support {

class ScriptedConnection {
 public:
  ScriptedConnection(boost::asio::ip::tcp::socket socket, std::string request)
      : socket_(std::move(socket)), request_(std::move(request)) {}

  // The request head and its Content-Length body, as received.
  const std::string& request() const { return request_; }

  boost::asio::awaitable<void> send(std::string_view bytes);
  boost::asio::awaitable<void> pause(std::chrono::milliseconds duration);
  // Sends `data` as one chunk of a chunked body.
  boost::asio::awaitable<void> send_chunk(std::string_view data);
  // Ends the connection with a reset (RST) instead of an orderly close.
  void reset();
  // True when the client closes the connection within `limit`.
  boost::asio::awaitable<bool> closed_by_client_within(std::chrono::milliseconds limit);

 private:
  boost::asio::ip::tcp::socket socket_;
  std::string request_;
};

class ScriptedHttpServer {
 public:
  using Script = std::function<boost::asio::awaitable<void>(ScriptedConnection&)>;

  // Listens on 127.0.0.1 (a free port) and serves on a thread of its own; the connection
  // is closed when its script returns. A client that keeps connections (the proxy's pool)
  // should be told so by the answer ("Connection: close"), or a second request may race
  // that close.
  explicit ScriptedHttpServer(Script script);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view target) const;
  // Every request received so far, in order.
  std::vector<std::string> requests() const;

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

  Script script_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  std::thread thread_;
};

// Answers every request with `bytes`.
ScriptedHttpServer::Script answer_with(std::string bytes);

// The target of a request ("/a?b" of "GET /a?b HTTP/1.1").
std::string request_target(std::string_view request);

// Page bodies by request target.
using Pages = std::map<std::string, std::string, std::less<>>;

// Answers each target of `pages` with 200 and its body, every other target with 404, each
// after `delay`. The map may be filled after the server starts (it is read at each
// request).
ScriptedHttpServer::Script serve_pages(std::shared_ptr<const Pages> pages,
                                       std::chrono::milliseconds delay = {});

// Answers by target, each 200 with a 10-byte body: "/full" sends it whole; "/cut" sends 3
// bytes and closes; "/stalled" sends 3 bytes and holds the connection for 5 s; "/silent"
// sends nothing for 5 s.
ScriptedHttpServer::Script slow_answers();

enum class BodyFraming { Chunked, CloseDelimited };

// The events a client has seen so far, told by the client to the server of event_stream.
// Safe for concurrent use.
class SeenEvents {
 public:
  void saw_one() { count_.fetch_add(1); }
  int count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
};

// Waits on `connection` until `seen` counts `count` events, or 10 s at most (so that a
// client that holds an event back fails on what it got instead of hanging).
boost::asio::awaitable<void> wait_until_seen(ScriptedConnection& connection,
                                             const SeenEvents& seen, int count);

// An event stream of four events "data: N\n\n" (N = 0 to 3). Event N from 1 on is sent
// only once `seen` counts N events, so a client that holds an event back until more
// arrive receives nothing more (after 10 s the stream goes on regardless, so that such a
// client fails on what it got instead of hanging).
ScriptedHttpServer::Script event_stream(std::shared_ptr<const SeenEvents> seen,
                                        BodyFraming framing);

}  // namespace tesmari::test_support
