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
#include "net/response.hpp"

namespace tesmari::testing {

// Runs the coroutine that `make()` returns on a private io_context, on this thread, and
// returns its result (rethrowing its exception).
template <typename MakeAwaitable>
auto run_async(MakeAwaitable make) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, make(), boost::asio::use_future);
  io.run();
  return result.get();
}

// A request with `body` (none: no body at all) that announces its length.
net::Request make_request(const boost::asio::any_io_executor& executor, std::string method,
                          std::string target, net::Headers headers = {},
                          std::optional<std::string> body = std::nullopt);

// The complete body of an answer (empty for a streamed one).
std::string body_text(const net::Response& response);

}  // namespace tesmari::testing
