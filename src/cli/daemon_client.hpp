#pragma once
// How every client command reaches the running daemon: over HTTP on the loopback
// address with the configured daemon port, through libcurl. libcurl blocks its thread,
// so each exchange runs on the command's BlockingPool and the awaiting coroutine resumes
// on its own executor: the runtime's threads stay free for the command's timers and
// signals.
//
// Also the texts that all these commands print when the daemon cannot be reached or
// answers with an error.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"
#include "net/http_client.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::cli {

// One whole answer of the daemon.
struct DaemonAnswer {
  unsigned status = 0;
  // The body's bytes as received; empty when the connection broke before its end.
  std::string body;

  bool success() const { return status >= 200 && status <= 299; }
};

// Pass named variables, not braced temporaries, to the coroutines below (g++ 12
// destroys a braced temporary passed by value to a coroutine twice).
class DaemonClient {
 public:
  // `base_url` is "http://127.0.0.1:{port}"; every exchange runs on `pool`, which must
  // outlive the client, and is bounded by `timeout` as a whole when one is given. `send`
  // reads answers of at most `max_body_bytes`.
  DaemonClient(util::async::BlockingPool& pool, std::string base_url,
               std::optional<std::chrono::milliseconds> timeout = std::nullopt,
               std::size_t max_body_bytes = net::kDefaultMaxBodyBytes);

  // The client of the daemon that the configuration names (config::daemon_url(), read
  // on `pool`).
  static boost::asio::awaitable<DaemonClient> for_configured_daemon(
      util::async::BlockingPool& pool,
      std::optional<std::chrono::milliseconds> timeout = std::nullopt,
      std::size_t max_body_bytes = net::kDefaultMaxBodyBytes);

  const std::string& base_url() const { return base_url_; }
  // The base URL followed by `route` ("/api/load").
  std::string url(std::string_view route) const;

  // Sends `request` and reads the whole answer. Fails when no answer arrived: no
  // connection, a reset or time-out before the status, or a connection that broke
  // after the head but before the first body byte (the status is then unknown); and
  // with BodyTooLarge (head_received set) when the body is larger than the client
  // reads, so that no command takes a cut answer for an empty one.
  boost::asio::awaitable<std::expected<DaemonAnswer, net::HttpError>> send(
      net::HttpRequest request) const;

  // Sends `request` and hands the body to `on_chunk` piece by piece as it arrives, on a
  // pool thread; see net::HttpClient::send_streaming.
  boost::asio::awaitable<std::expected<net::HttpResponseHead, net::HttpError>> send_streaming(
      net::HttpRequest request, net::HttpClient::ChunkHandler on_chunk) const;

 private:
  util::async::BlockingPool* pool_;
  std::string base_url_;
  std::size_t max_body_bytes_;
  net::HttpClient http_;
};

// Whether `send` failed for an answer larger than the client reads: the daemon answered,
// so this is neither "not reachable" nor "nothing there".
inline bool answer_too_large(const std::expected<DaemonAnswer, net::HttpError>& answer) {
  return !answer && answer.error().kind == net::HttpErrorKind::BodyTooLarge;
}

// The hint most commands print under "daemon not reachable".
inline constexpr std::string_view kDiagnoseHint = "Run `tesmari doctor` to diagnose.";

// "Error: daemon not reachable at {base_url}\n".
std::string not_reachable_line(std::string_view base_url);

// The not-reachable line and "{hint}\n" on the error stream.
void report_not_reachable(Console& console, std::string_view base_url, std::string_view hint);

// What a command says when `send` failed: "Error: {message}\n" for an answer too large
// to read, else the not-reachable line and "{hint}\n"; on the error stream.
void report_failed_exchange(Console& console, std::string_view base_url,
                            const net::HttpError& error, std::string_view hint);

// "Error: daemon returned {status and reason}: {body}\n" on the error stream, with the
// body as received.
void report_daemon_error(Console& console, const DaemonAnswer& answer);

}  // namespace tesmari::cli
