#pragma once
// Helpers for tests of code built on the HTTP server framework: running a coroutine to
// its end, and requests made up in memory.

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "net/request.hpp"
#include "support/asio_helpers.hpp"
#include "net/response.hpp"

namespace tesmari::test_support {

// Runs the coroutine that `make()` returns on a private io_context, on this thread, and
// returns its result (rethrowing its exception).
template <typename MakeAwaitable>
auto run_on_this_thread(MakeAwaitable make) {
  boost::asio::io_context io;
  return run_awaitable(io, make());
}

// A request with `body` (none: no body at all) that announces its length.
net::Request make_request(const boost::asio::any_io_executor& executor, std::string method,
                          std::string target, net::Headers headers = {},
                          std::optional<std::string> body = std::nullopt);

// The complete body of an answer (empty for a streamed one).
std::string body_text(const net::Response& response);

}  // namespace tesmari::test_support
