#pragma once
// Runs coroutines to their end in tests.

#include <future>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tesmari::testing {

// Runs `context` until `task` and everything else on it has finished; returns the task's
// result or rethrows its exception.
template <typename T>
T run_awaitable(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  auto result = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.restart();
  context.run();
  return result.get();
}

}  // namespace tesmari::testing
