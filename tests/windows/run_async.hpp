#pragma once
// Runs a coroutine of a check to its end on an io_context of its own, with a limit, so
// that a fault shows as a failed check instead of a hung program.

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace tesmari::windows_tests {

// False when `task` has not completed within `limit`. An exception of `task` is rethrown.
bool run_within(boost::asio::io_context& context, std::chrono::seconds limit,
                boost::asio::awaitable<void> task);

}  // namespace tesmari::windows_tests
