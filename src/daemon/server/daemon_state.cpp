/*
 * Renews last-use times, ends loads under way and clears out old stops in the daemon's model maps.
 * The functions work on state that the caller has already locked. The two that signal processes
 * take the entries out of the maps first and then go through what they collected.
 */
#include "daemon/server/daemon_state.hpp"

#include <cstdint>
#include <utility>

#include "engine/process/kill_process_tree.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tesmari::daemon::server {

namespace {

constexpr std::uint64_t kStaleStopSecs = 10;
constexpr std::uint64_t kRecentStopSecs = 15;

}  // namespace

void touch_model(const DaemonState& state, std::string_view key) {
  if (auto model = state.loaded.find(key); model != state.loaded.end()) touch_model(model->second);
}

void touch_model(const LoadedModel& model) {
  model.last_used = std::chrono::steady_clock::now();
}

void stop_inflight_loads(DaemonState& state) {
  // Loads without a PID leave the map too, so they also count as cancelled.
  const ModelMap<LoadingModel> loads = std::exchange(state.loading, {});
  for (const auto& [key, load] : loads) {
    if (!load.pid) continue;
    log::info("tesmari::daemon::server", "Stopping in-flight load: {} (PID {})", load.recipe.name,
              *load.pid);
    engine::process::kill_process_tree(*load.pid, platform::TreeSignal::Graceful);
  }
}

void kill_stale_unloads(DaemonState& state) {
  std::vector<std::uint32_t> pids;
  std::erase_if(state.unloading, [&](const auto& entry) {
    const UnloadingModel& stop = entry.second;
    // In whole seconds, a stop 9.9 seconds old counts as 9 and stays, while one of 10.0 goes.
    if (util::whole_seconds_since(stop.since) < kStaleStopSecs) return false;
    if (stop.pid) pids.push_back(*stop.pid);
    return true;
  });
  for (const std::uint32_t pid : pids) {
    engine::process::kill_process_tree(pid, platform::TreeSignal::Forced);
  }
}

std::vector<std::reference_wrapper<const UnloadingModel>> recent_unloading(
    const ModelMap<UnloadingModel>& unloading) {
  // The references point into `unloading`, so use them before the lock is released.
  std::vector<std::reference_wrapper<const UnloadingModel>> recent;
  for (const auto& [key, stop] : unloading) {
    if (util::whole_seconds_since(stop.since) < kRecentStopSecs) recent.emplace_back(stop);
  }
  return recent;
}

}  // namespace tesmari::daemon::server
