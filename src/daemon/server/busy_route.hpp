#pragma once
// GET "/api/busy": whether the daemon is doing anything right now (requests in flight,
// loads under way, back-ends being stopped), overall and per model.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/api_records.hpp"
#include "daemon/server/daemon_state.hpp"
#include "daemon/server/shared_state.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// One entry per loaded model (busy while it has requests in flight), per load under way
// and per stop that began less than 15 s ago (both always busy), sorted by recipe name
// (byte order, stable). REQUIRES: the state lock held; takes the occupancy mutex once.
BusyResponse busy_report(const DaemonState& state);

// 200 with the busy report, built under the read lock.
boost::asio::awaitable<net::Response> busy(SharedState shared);

}  // namespace tesmari::daemon::server
