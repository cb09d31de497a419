#pragma once
// Runs one coroutine to completion on a fresh io_context that the calling thread alone
// runs, as each of the daemon's workers runs its tasks (util::async::WorkerGroup): tasks
// on it need no strand. Detached tasks that are still pending when it completes (output
// pumps of a child that still runs) are dropped with the context.

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace tesmari::test_support {

template <typename Factory>
auto run_async(Factory make) {
  using Awaitable = std::invoke_result_t<Factory&, boost::asio::io_context&>;
  using Value = typename Awaitable::value_type;
  boost::asio::io_context context(1);
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<Value>, bool, std::optional<Value>> result{};
  auto done = [&](std::exception_ptr error, auto&&... value) {
    failure = error;
    if constexpr (!std::is_void_v<Value>) {
      if (!error) result.emplace(std::move(value)...);
    }
    context.stop();
  };
  boost::asio::co_spawn(context, make(context), done);
  context.run();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<Value>) return std::move(*result);
}

// Checks `condition` every 10 ms until it holds (true) or `limit` has passed (false).
boost::asio::awaitable<bool> eventually(std::function<bool()> condition,
                                        std::chrono::milliseconds limit);

}  // namespace tesmari::test_support
