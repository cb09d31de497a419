#pragma once
// Which loaded models a task takes out of service: eviction candidates for a load that
// needs GPU memory, idle models for the keep-alive reaper, and models whose back-end has
// ended for the crash watcher.
//
// Threading: REQUIRES: the state lock held by the caller (read suffices) while the
// results, which point into `loaded`, are used.

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/occupancy.hpp"
#include "daemon/server/daemon_state.hpp"

namespace tesmari::daemon::server {

using LoadedEntry = ModelMap<LoadedModel>::value_type;

// The entries whose key has no request in flight (no count, or 0), in map order.
std::vector<const LoadedEntry*> evictable_models(const ModelMap<LoadedModel>& loaded,
                                                 const occupancy::InFlightCounts& in_flight);

// Every entry, in map order.
std::vector<const LoadedEntry*> all_loaded_models(const ModelMap<LoadedModel>& loaded);

// The keys, in map order, of the models with no request in flight whose last use lies
// `limit_secs` whole seconds (truncated) or more in the past.
std::vector<std::string> idle_candidates(const ModelMap<LoadedModel>& loaded,
                                         const occupancy::InFlightCounts& in_flight,
                                         std::uint64_t limit_secs);

struct ExitedModel {
  std::string key;
  std::string recipe_name;

  bool operator==(const ExitedModel&) const = default;
};

// The models whose back-end process has ended (or whose state cannot be read), in map
// order.
std::vector<ExitedModel> exited_models(const ModelMap<LoadedModel>& loaded);

}  // namespace tesmari::daemon::server
