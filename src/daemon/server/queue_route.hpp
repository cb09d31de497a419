#pragma once
// GET "/queue" and GET "/api/queue": the proxied requests that run and wait.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// 200 with the occupancy registry's QueueSummary, taken under the read lock.
boost::asio::awaitable<net::Response> queue_status(SharedState shared);

}  // namespace tesmari::daemon::server
