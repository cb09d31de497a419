/*
 * Sends one chat request to this daemon's own port and collects the answer under a single time
 * limit. Opening the connection yields the status, and then reading the body races a timer. The
 * caller can therefore get a status without a body.
 */
#include "daemon/a2a/loopback_chat.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/upstream_client.hpp"

namespace tesmari::daemon::a2a {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The whole body, or nothing when it fails or grows past the cap.
asio::awaitable<std::optional<std::string>> read_whole_body(net::UpstreamResponse& answer) {
  std::string body = answer.take_ready();
  // Checked before each further read, so a body of exactly the cap passes, while one that outgrows
  // it is dropped after at most one chunk too many.
  while (body.size() <= kMaxChatAnswerBytes) {
    auto chunk = co_await answer.next_chunk();
    if (!chunk) co_return std::nullopt;
    // The outer value tells failure from success; an empty inner one marks the end of the body.
    if (!*chunk) co_return body;
    body += **chunk;
  }
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::expected<ChatAnswer, net::HttpError>> post_loopback_chat(
    std::uint16_t port, std::string json_body, std::chrono::milliseconds limit) {
  // Fixed before the connection opens, so the body gets only the time left: with a limit of 300 s
  // and a head that took 100 s, 200 s remain.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  net::UpstreamRequest request;
  request.method = "POST";
  request.host = "127.0.0.1";
  request.port = port;
  request.target = "/v1/chat/completions";
  request.headers.push_back({"content-type", "application/json"});
  request.body = std::move(json_body);
  auto opened = co_await net::open_upstream(std::move(request), limit);
  if (!opened) co_return std::unexpected(std::move(opened.error()));

  ChatAnswer answer{opened->head().status, std::nullopt};
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // The first side to finish cancels the other. as_tuple hands over the timer's error code as a
  // value, so its cancellation does not throw. Index 0 is the body; if the timer wins, the body
  // stays empty.
  auto raced =
      co_await (read_whole_body(*opened) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (raced.index() == 0) answer.body = std::move(std::get<0>(raced));
  co_return answer;
}

}  // namespace tesmari::daemon::a2a
