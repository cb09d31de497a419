#pragma once
// Coroutine helpers for tests: run a task to its end, sleep, yield, observe an abort.

#include <chrono>
#include <future>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

namespace tesmari::test_support {

// Runs `context` until `task` and everything else on it has finished; returns the task's
// result or rethrows its exception.
template <typename T>
T run_awaitable(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  auto result = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.restart();
  context.run();
  return result.get();
}

inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Lets every task that is ready on the executor run before this one goes on.
inline boost::asio::awaitable<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Awaits `task` and stores in `aborted` whether it ended by operation_aborted.
template <typename T>
boost::asio::awaitable<void> note_abort(boost::asio::awaitable<T> task, bool& aborted) {
  try {
    co_await std::move(task);
  } catch (const boost::system::system_error& e) {
    aborted = e.code() == boost::asio::error::operation_aborted;
  }
}

}  // namespace tesmari::test_support
