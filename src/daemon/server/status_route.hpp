#pragma once
// GET "/api/status": the status snapshot of the daemon.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// 200 with the StatusResponse of the state as it is now. Holds the read lock only while
// the snapshot is built.
boost::asio::awaitable<net::Response> status(SharedState shared);

}  // namespace tesmari::daemon::server
