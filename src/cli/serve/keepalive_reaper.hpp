#pragma once
// The keep-alive reaper: unloads the models that have had no request in flight for
// `keepalive_secs` seconds.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/daemon_state.hpp"
#include "daemon/server/shared_state.hpp"
#include "daemon/server/unload_task.hpp"

namespace tesmari::cli::serve {

// Takes the idle models (daemon::server::idle_candidates with `keepalive_secs`) out of
// `loaded`, logging "Model {name} idle for {secs}s (limit {limit}s), unloading" for
// each, and enters each in `unloading`. Nothing when `keepalive_secs` is 0. Their
// occupancy semaphores and `loading` stay as they are.
// REQUIRES: the state's write lock held.
daemon::server::UnloadList take_idle_models(daemon::server::DaemonState& state);

// One pass: take_idle_models under the write lock (taken also when keep-alive is off),
// then each model's stop, one after the other, without the lock.
boost::asio::awaitable<void> reap_idle_models(daemon::server::SharedState shared);

// A pass every 30 s, the first at once, missed ticks delivered at once; never
// completes. An exception of one pass is logged and the next pass runs.
boost::asio::awaitable<void> keepalive_reaper(daemon::server::SharedState shared);

}  // namespace tesmari::cli::serve
