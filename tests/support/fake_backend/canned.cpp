#include "canned.hpp"

#include <array>
#include <chrono>
#include <string_view>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>

#include "answers.hpp"
#include "net/completion_tokens.hpp"

namespace fake_backend {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::size_t kKeptBody = 64 * 1024;

std::string head(std::string_view content_type, std::string_view framing, bool keep_alive) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\n{}{}\r\n", content_type, framing,
                     keep_alive ? "" : "Connection: close\r\n");
}

std::string chunk_of(std::string_view data) {
  return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
}

bool asks_for_stream(std::string_view body) {
  return body.find("\"stream\":true") != std::string_view::npos ||
         body.find("\"stream\": true") != std::string_view::npos;
}

}  // namespace

CannedAnswers::CannedAnswers(const Settings& settings)
    : delay_ms_(static_cast<unsigned>(settings.number("sse-delay-ms", 0))) {
  const std::string body = completion(settings).dump();
  const std::string length = fmt::format("Content-Length: {}\r\n", body.size());
  completion_ = head("application/json", length, true) + body;
  completion_close_ = head("application/json", length, false) + body;
  const std::string_view framing = "Cache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n";
  stream_head_ = head("text/event-stream", framing, true);
  stream_head_close_ = head("text/event-stream", framing, false);
  const auto events = settings.number("sse-events", 3);
  events_.reserve(events);
  for (std::uint64_t i = 0; i < events; ++i)
    events_.push_back(chunk_of(sse_event(chunk(settings, i))));
  done_ = chunk_of("data: [DONE]\n\n") + "0\r\n\r\n";
}

asio::awaitable<bool> CannedAnswers::answer(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                            http::request_parser<http::empty_body>&& header) const {
  http::request_parser<http::buffer_body> parser(std::move(header));
  std::array<char, 64 * 1024> piece;
  std::string kept;
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, tesmari::net::kUseTuple);
    if (ec && ec != http::error::need_buffer) co_return false;
    const std::size_t got = piece.size() - parser.get().body().size;
    if (kept.size() < kKeptBody) kept.append(piece.data(), std::min(got, kKeptBody - kept.size()));
  }
  const bool keep_alive = parser.keep_alive();
  if (asks_for_stream(kept)) co_return co_await send_stream(stream, keep_alive);
  const std::string& answer = keep_alive ? completion_ : completion_close_;
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(answer), tesmari::net::kUseTuple);
  co_return !ec && keep_alive;
}

asio::awaitable<bool> CannedAnswers::send_stream(beast::tcp_stream& stream, bool keep_alive) const {
  const std::string& head = keep_alive ? stream_head_ : stream_head_close_;
  if (auto [ec, n] =
          co_await asio::async_write(stream, asio::buffer(head), tesmari::net::kUseTuple);
      ec)
    co_return false;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (std::size_t i = 0; i < events_.size(); ++i) {
    if (i > 0 && delay_ms_ > 0) {
      pause.expires_after(std::chrono::milliseconds(delay_ms_));
      co_await pause.async_wait(tesmari::net::kUseTuple);
    }
    if (auto [ec, n] =
            co_await asio::async_write(stream, asio::buffer(events_[i]), tesmari::net::kUseTuple);
        ec)
      co_return false;
  }
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(done_), tesmari::net::kUseTuple);
  co_return !ec && keep_alive;
}

}  // namespace fake_backend
