#pragma once
// libcurl requests from daemon coroutines: the blocking exchange runs on a BlockingPool
// thread, never on an io_context thread, and the coroutine resumes on its own executor
// with the result.
//
// Pass named variables, not braced temporaries, for `client` and `request` (g++ 12
// destroys a braced temporary passed by value to a coroutine twice).

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::net {

// Sends `request` through `client` on `pool`; see HttpClient::send. The exchange cannot be
// interrupted; bound it with the client's timeout.
boost::asio::awaitable<std::expected<HttpResponse, HttpError>> send_async(
    util::async::BlockingPool& pool, HttpClient client, HttpRequest request);

}  // namespace tesmari::net
