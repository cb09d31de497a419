#pragma once
// Stopping back-ends that have been taken out of `loaded`: the unload route and turning
// auto-load off hand their list to unload_task; the keep-alive reaper works off its own
// list the same way.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/daemon_state.hpp"
#include "daemon/server/shared_state.hpp"
#include "engine/process/stop_status.hpp"

namespace tesmari::daemon::server {

// One model on its way out: the task that stops it owns the LoadedModel (destroying it
// kills the tree); `status` is shared with the UnloadingModel under `key`.
struct UnloadEntry {
  std::string key;
  LoadedModel model;
  engine::process::StopStatus status;
};

using UnloadList = std::vector<UnloadEntry>;

// Enters `model`, just taken out of `loaded`, in `unloading` under `key` (recipe, host,
// PID and port of its process, the stop beginning now, a fresh status "stopping
// (sigint)"), replacing an entry already there, and returns it for the stop task.
// REQUIRES: the state's write lock held.
UnloadEntry begin_unload(DaemonState& state, std::string key, LoadedModel model);

// Takes every model out of `loaded`, in map order: each loses its occupancy semaphore and
// is entered in `unloading` with begin_unload. The list for unload_task.
// REQUIRES: the state's write lock held.
UnloadList take_all_for_unload(DaemonState& state);

// Stops one entry: the stop sequence with its status, then, under the write lock, the
// removal of its UnloadingModel (when still there), then, without the lock, the
// destruction of its LoadedModel. Logs nothing itself.
boost::asio::awaitable<void> stop_unloaded(const SharedState& shared, UnloadEntry entry);

// Works off `list` one entry after the other, logging "Unloading model: {name}" before
// each stop. Meant to run as a task of its own (util::async::spawn) so that it finishes
// even when the request that started it goes away. Holds no lock during a stop.
boost::asio::awaitable<void> unload_task(SharedState shared, UnloadList list);

}  // namespace tesmari::daemon::server
