/*
 * Splits a back-end's answer in two: status and headers go straight into the client's response,
 * the rest moves into a stream that the server pulls chunk by chunk. The slot guard travels inside
 * that stream, which ties the slot to the answer's lifetime.
 */
#include "daemon/proxy/proxied_body.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "net/hop_by_hop.hpp"

namespace tesmari::daemon::proxy {
namespace {

namespace asio = boost::asio;

class ProxiedBody final : public net::BodyStream {
 public:
  ProxiedBody(net::UpstreamResponse answer, StreamTouchState touch,
              std::optional<occupancy::RunningRequestGuard> guard)
      : answer_(std::move(answer)), touch_(std::move(touch)), guard_(std::move(guard)) {}

  asio::awaitable<net::BodyPull> next() override {
    auto piece = co_await answer_.next_chunk();
    // A value without a chunk is the regular end, an error is handled further down.
    if (piece && !*piece) {
      guard_.reset();
      co_return std::nullopt;
    }
    // Reached by a failed pull too, as only the regular end has returned by now.
    touch_while_streaming(touch_, std::chrono::steady_clock::now(),
                          co_await asio::this_coro::executor);
    if (!piece) {
      guard_.reset();
      co_return std::unexpected(std::move(piece.error().message));
    }
    co_return std::move(*piece);
  }

  std::string take_ready() override { return answer_.take_ready(); }

  bool can_interrupt_pull() const override { return true; }
  void interrupt_pull() override { answer_.interrupt(); }

  // The outer nullopt means the end is not known yet; a BodyPull holding nullopt is the end
  // itself.
  std::optional<net::BodyPull> next_ready() override {
    if (!answer_.finish_if_ended()) return std::nullopt;
    guard_.reset();
    return net::BodyPull(std::nullopt);
  }

 private:
  net::UpstreamResponse answer_;
  StreamTouchState touch_;
  // Empty for a request whose method takes no slot; reset() then does nothing.
  std::optional<occupancy::RunningRequestGuard> guard_;
};

net::Headers answer_headers(std::vector<net::HttpHeader> received) {
  net::Headers headers;
  headers.reserve(received.size() + 3);  // room for the server's own
  for (auto& header : received) headers.append(std::move(header.name), std::move(header.value));
  net::remove_hop_by_hop(headers);
  return headers;
}

}  // namespace

net::Response proxied_response(net::UpstreamResponse answer, StreamTouchState touch,
                               std::optional<occupancy::RunningRequestGuard> guard) {
  // Status and headers are taken out first, because `answer` is moved into the body below.
  const unsigned status = answer.head().status;
  net::Headers headers = answer_headers(answer.take_headers());
  auto body = std::make_unique<ProxiedBody>(std::move(answer), std::move(touch), std::move(guard));
  return net::stream_response(static_cast<std::uint16_t>(status), std::move(headers),
                              std::move(body));
}

}  // namespace tesmari::daemon::proxy
