#include "cli/daemon_client.hpp"

#include <utility>

#include <fmt/format.h>

#include "cli/http_status_text.hpp"
#include "config/daemon_config.hpp"

namespace tesmari::cli {
namespace {

net::HttpClientOptions client_options(std::optional<std::chrono::milliseconds> timeout) {
  net::HttpClientOptions options;
  options.timeout = timeout;
  return options;
}

}  // namespace

DaemonClient::DaemonClient(util::async::BlockingPool& pool, std::string base_url,
                           std::optional<std::chrono::milliseconds> timeout,
                           std::size_t max_body_bytes)
    : pool_(&pool),
      base_url_(std::move(base_url)),
      max_body_bytes_(max_body_bytes),
      http_(client_options(timeout)) {}

boost::asio::awaitable<DaemonClient> DaemonClient::for_configured_daemon(
    util::async::BlockingPool& pool, std::optional<std::chrono::milliseconds> timeout,
    std::size_t max_body_bytes) {
  std::string base_url = co_await pool.run([] { return config::daemon_url(); });
  co_return DaemonClient(pool, std::move(base_url), timeout, max_body_bytes);
}

std::string DaemonClient::url(std::string_view route) const {
  return fmt::format("{}{}", base_url_, route);
}

boost::asio::awaitable<std::expected<DaemonAnswer, net::HttpError>> DaemonClient::send(
    net::HttpRequest request) const {
  std::optional<DaemonAnswer> answer;
  bool too_large = false;
  net::HttpClient::ChunkHandler collect = [&](const net::HttpResponseHead& head,
                                              std::string_view chunk) {
    if (!answer) answer = DaemonAnswer{head.status, {}};
    too_large = chunk.size() > max_body_bytes_ - answer->body.size();
    if (too_large) return false;
    answer->body.append(chunk);
    return true;
  };
  auto head = co_await send_streaming(std::move(request), std::move(collect));
  if (head) {
    // An empty body never reaches the chunk handler.
    if (!answer) answer = DaemonAnswer{head->status, {}};
    co_return std::move(*answer);
  }
  if (too_large) {
    co_return std::unexpected(net::HttpError{
        net::HttpErrorKind::BodyTooLarge,
        fmt::format("the daemon's answer is too large: more than {} bytes", max_body_bytes_),
        true});
  }
  if (!answer) co_return std::unexpected(std::move(head.error()));
  answer->body.clear();
  co_return std::move(*answer);
}

boost::asio::awaitable<std::expected<net::HttpResponseHead, net::HttpError>>
DaemonClient::send_streaming(net::HttpRequest request,
                             net::HttpClient::ChunkHandler on_chunk) const {
  co_return co_await pool_->run([&] { return http_.send_streaming(request, on_chunk); });
}

std::string not_reachable_line(std::string_view base_url) {
  return fmt::format("Error: daemon not reachable at {}\n", base_url);
}

void report_not_reachable(Console& console, std::string_view base_url, std::string_view hint) {
  console.write_err(fmt::format("{}{}\n", not_reachable_line(base_url), hint));
}

void report_failed_exchange(Console& console, std::string_view base_url,
                            const net::HttpError& error, std::string_view hint) {
  if (error.kind == net::HttpErrorKind::BodyTooLarge) {
    console.write_err(fmt::format("Error: {}\n", error.message));
  } else {
    report_not_reachable(console, base_url, hint);
  }
}

void report_daemon_error(Console& console, const DaemonAnswer& answer) {
  console.write_err(
      fmt::format("Error: daemon returned {}: {}\n", http_status_text(answer.status), answer.body));
}

}  // namespace tesmari::cli
