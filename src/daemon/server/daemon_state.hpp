#pragma once
// All mutable state of the daemon, and the small operations on it that several routes
// and tasks share.
//
// Threading: a DaemonState lives inside SharedState and is only touched under its lock
// (shared_state.hpp). Every function here takes the state (or part of it) by reference
// and never locks it: REQUIRES: the state lock held by the caller, write access where
// the reference is not const. The handles inside (log buffer, load lock, occupancy) are
// safe for concurrent use on their own and may be copied out and used after the lock
// is released.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/daemon_config.hpp"
#include "daemon/a2a/task.hpp"
#include "daemon/log_buffer.hpp"
#include "daemon/occupancy.hpp"
#include "daemon/server/model_records.hpp"
#include "daemon/server/returned_audio_files.hpp"
#include "daemon/server/vram_cache.hpp"
#include "util/async/async_mutex.hpp"

namespace tesmari::daemon::server {

// Model key to record; iteration order is the keys' order, which nothing relies on.
template <typename Record>
using ModelMap = std::map<std::string, Record, std::less<>>;

struct DaemonState {
  // The live configuration; the switch and reload routes change it in place.
  config::DaemonConfig config;
  // The agent endpoint's finished tasks, newest first (at most a2a::kMaxTasks); only
  // kept in memory.
  a2a::TaskList tasks;
  // The three maps are independent: a key may stand in `loaded` and in `unloading` at
  // once (a model loaded again while its old back-end still stops).
  ModelMap<LoadedModel> loaded;
  ModelMap<LoadingModel> loading;
  ModelMap<UnloadingModel> unloading;
  // Shared with the logging layer and the back-ends' output pumps.
  std::shared_ptr<log_buffer::LogBuffer> log_buffer;
  // Held across a whole model load, so that one load runs at a time. Lock order: the
  // load lock before the state lock.
  std::shared_ptr<util::async::AsyncMutex> load_lock;
  std::shared_ptr<occupancy::Occupancy> occupancy;
  VramCache vram_cache;
  // The folder of "vram_cache.json"; none when there is no user configuration folder.
  // Constant after construction.
  std::optional<std::filesystem::path> vram_cache_dir;
  // The files handed out in music tasks' download links during this run.
  ReturnedAudioFiles returned_audio_files;
};

// Renews the last use of a loaded model; silent when `key` is not in `loaded`. The read
// lock is enough: the time is renewed atomically.
void touch_model(const DaemonState& state, std::string_view key);
// The same for a model found in `loaded`.
void touch_model(const LoadedModel& model);

// Empties `loading` and asks the process tree of each load that has a PID to end
// (graceful signal, not waited for), logging "Stopping in-flight load: {name} (PID
// {pid})" for each. Their load procedures see their entries gone.
void stop_inflight_loads(DaemonState& state);

// Removes the `unloading` entries whose stop began 10 whole seconds ago or earlier and
// kills the process trees of those with a PID by force. Their stop tasks go on.
void kill_stale_unloads(DaemonState& state);

// The `unloading` entries whose stop began less than 15 whole seconds ago, in map
// order: the stops that status and busy still report.
std::vector<std::reference_wrapper<const UnloadingModel>> recent_unloading(
    const ModelMap<UnloadingModel>& unloading);

}  // namespace tesmari::daemon::server
