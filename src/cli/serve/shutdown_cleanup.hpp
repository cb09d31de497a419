#pragma once
// Clearing out the daemon's back-ends when it shuts down.
//
// Threading: each function takes the state's write lock only for short sections that
// take entries out of its maps; no kill and no stop runs under the lock, and requests
// may go on being served (and may load models) meanwhile.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"

namespace tesmari::cli::serve {

// The server's graceful-shutdown signal: awaits `shutdown_signal`, logs "Shutdown signal
// received, cleaning up..." and runs `stop_all_backends`. A further SIGINT or SIGTERM
// while it (or the server's draining after it) runs kills every process tree at once
// and ends the process with status 0.
boost::asio::awaitable<void> shutdown_cleanup(daemon::server::SharedState shared);

// Empties `loading` and `unloading`, killing the tree of each entry with a PID by force
// ("Stopping loading model '{key}' (PID {pid})", then the stopping ones), then takes
// every loaded model out and stops them one after another with the stop sequence
// ("Stopping model: {recipe name}"), destroying each after its stop.
boost::asio::awaitable<void> stop_all_backends(daemon::server::SharedState shared);

// Kills, by force and without waiting, every process tree the daemon still owns: what
// is left in the state (a model loaded while the cleanup ran) and what suspended tasks
// hold (loads and stops under way). The process ends without running destructors, so
// this is the last chance for those trees.
void kill_remaining_process_trees();

}  // namespace tesmari::cli::serve
