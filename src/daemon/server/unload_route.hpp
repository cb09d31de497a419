#pragma once
// POST "/api/unload": stops everything the daemon runs and answers once it has stopped.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

inline constexpr std::string_view kNoModelRunning = "No model running";

// Under one write lock: drops the stops that began 10 s ago or more (killing their
// trees), answers 200 {"error": "No model running"} when nothing is loaded, loading or
// stopping any more; otherwise asks the trees of the loads under way to end, takes every
// loaded model out (each loses its occupancy semaphore and shows as stopping). Then,
// without the lock, stops them one after another in an unload task of their own (which
// finishes even when the client goes away), waits for it and answers 200 with the status
// as it is then. Reads no body.
boost::asio::awaitable<net::Response> unload_model(SharedState shared);

}  // namespace tesmari::daemon::server
