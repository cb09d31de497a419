#pragma once
// Starting a child from a test's own thread, outside any coroutine.

#include <exception>
#include <expected>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/process.hpp"

namespace tesmari::test_support {

// platform::ChildProcess::spawn run to its end on a private context of this thread; the
// child's pipes and exit read on `executor`.
inline std::expected<platform::ChildProcess, platform::SpawnError> spawn_now(
    const boost::asio::any_io_executor& executor, platform::SpawnRequest request) {
  boost::asio::io_context private_context;
  std::optional<std::expected<platform::ChildProcess, platform::SpawnError>> started;
  boost::asio::co_spawn(
      private_context,
      [&]() -> boost::asio::awaitable<void> {
        started.emplace(co_await platform::ChildProcess::spawn(executor, std::move(request)));
      },
      [](const std::exception_ptr& failure) {
        if (failure) std::rethrow_exception(failure);
      });
  private_context.run();
  return std::move(*started);
}

}  // namespace tesmari::test_support
