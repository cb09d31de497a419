#include "net/http_client_async.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/asio_helpers.hpp"
#include "support/scripted_http_server.hpp"

namespace tesmari::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A slow answer must not hold the context: a timer on the same one-thread context keeps
// firing while the request waits.
TEST(SendAsync, LeavesTheContextThreadFreeWhileTheRequestWaits) {
  test_support::ScriptedHttpServer server(
      [](test_support::ScriptedConnection& connection) -> asio::awaitable<void> {
        co_await connection.pause(200ms);
        co_await connection.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow");
      });
  asio::io_context context;
  util::async::BlockingPool pool(1);
  int ticks_meanwhile = 0;
  bool request_done = false;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(context);
        while (!request_done) {
          timer.expires_after(10ms);
          co_await timer.async_wait(asio::use_awaitable);
          ++ticks_meanwhile;
        }
      },
      asio::detached);
  auto response = test_support::run_awaitable(
      context, [&]() -> asio::awaitable<std::expected<HttpResponse, HttpError>> {
        HttpClient client;
        HttpRequest request = HttpRequest::get(server.url("/api/free"));
        auto response = co_await send_async(pool, client, request);
        request_done = true;
        co_return response;
      }());
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "slow");
  EXPECT_GE(ticks_meanwhile, 5);
}

}  // namespace
}  // namespace tesmari::net
