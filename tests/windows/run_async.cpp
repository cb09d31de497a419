/*
 * Drives a coroutine on the caller's context, its completion handler passing the outcome back
 * through two locals.
 */
#include "run_async.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>

namespace tesmari::windows_tests {

bool run_within(boost::asio::io_context& context, std::chrono::seconds limit,
                boost::asio::awaitable<void> task) {
  bool done = false;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr error) {
    failure = error;
    done = true;
  });
  context.run_for(limit);
  // A task that threw also set `done`, so this comes before the return.
  if (failure) std::rethrow_exception(failure);
  return done;
}

}  // namespace tesmari::windows_tests
