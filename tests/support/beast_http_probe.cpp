/*
 * Sends one HTTP GET over a fresh connection and returns the status and body. The steps run in
 * order, resolve, connect, write, read, and the first that fails ends the probe with no answer.
 */
#include "support/beast_http_probe.hpp"

// g++ 12 reports Asio's coroutine frame allocator as mismatched here (a false alarm).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace tesmari::test_support {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

asio::awaitable<std::optional<engine::process::HttpProbe::Answer>> BeastHttpProbe::get(
    std::string url, std::optional<std::string> authorization, std::chrono::milliseconds timeout) {
  // Errors come back as values in a tuple instead of exceptions, so each step can turn its own
  // into nullopt.
  constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
  // "http://host:port/path"
  const std::string rest = url.substr(url.find("//") + 2);
  const std::string authority = rest.substr(0, rest.find('/'));
  const std::string target = rest.substr(authority.size());
  const std::string host = authority.substr(0, authority.rfind(':'));
  const std::string port = authority.substr(host.size() + 1);

  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, port, kAwait);
  if (resolve_error) co_return std::nullopt;
  beast::tcp_stream stream(executor);
  // Set once and not renewed, so connect, write and read share this one time limit.
  stream.expires_after(timeout);
  if (auto [ec, endpoint] = co_await stream.async_connect(endpoints, kAwait); ec)
    co_return std::nullopt;
  // 11 stands for HTTP/1.1, which requires the Host header set next.
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, authority);
  if (authorization) request.set(http::field::authorization, *authorization);
  if (auto [ec, n] = co_await http::async_write(stream, request, kAwait); ec)
    co_return std::nullopt;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (auto [ec, n] = co_await http::async_read(stream, buffer, response, kAwait); ec)
    co_return std::nullopt;
  // Any status counts as an answer, an error status such as 503 too; the caller judges it.
  co_return Answer{response.result_int(), std::move(response.body())};
}

}  // namespace tesmari::test_support
