#include "util/async/async_mutex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/asio_helpers.hpp"

namespace tesmari::util::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(AsyncMutex, HeldAcrossAwaitsAndHandedOverInArrivalOrder) {
  asio::io_context context;
  AsyncMutex mutex;
  std::string trace;
  auto section = [&](char name) -> asio::awaitable<void> {
    AsyncMutex::Guard guard = co_await mutex.lock();
    trace += name;
    asio::steady_timer timer(co_await asio::this_coro::executor, 2ms);
    co_await timer.async_wait(asio::use_awaitable);
    trace += name;
  };
  for (char name : std::string("abc")) asio::co_spawn(context, section(name), asio::detached);
  context.run();
  EXPECT_EQ(trace, "aabbcc");
}

}  // namespace
}  // namespace tesmari::util::async
