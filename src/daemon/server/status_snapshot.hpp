#pragma once
// The status snapshot: the daemon state turned into a StatusResponse.
//
// Threading: REQUIRES: the state lock held by the caller (read or write) for the whole
// call; nothing here locks the state. The snapshot takes the occupancy mutex twice (the
// in-flight counts, then the queue) and each stop's status mutex briefly, so the counts
// and the queue lists may differ by a request that started or finished in between. It
// lists the recipe directories afresh, which may create the user recipe directory.

#include <cstdint>
#include <functional>
#include <vector>

#include "config/dirs.hpp"
#include "daemon/occupancy.hpp"
#include "daemon/server/daemon_state.hpp"
#include "daemon/server/model_records.hpp"
#include "daemon/server/status_recipe_facts.hpp"
#include "daemon/server/status_response.hpp"

namespace tesmari::daemon::server {

// Everything the state holds, with the models sorted by recipe name (byte order, stable:
// for equal names running entries come before loading ones, loading before stopping).
// The single-model members describe the first entry after sorting. Changes nothing.
StatusResponse status_snapshot(const DaemonState& state);

// One entry per loaded model (with its in-flight count, 0 when it has none), then one
// per loading model, then one per recent stop, each group in map order; unsorted.
std::vector<LoadedModelEntry> status_entries(
    const DaemonState& state, const occupancy::InFlightCounts& in_flight_by_model,
    const std::vector<std::reference_wrapper<const UnloadingModel>>& recent_stops);

LoadedModelEntry loaded_status_entry(const LoadedModel& model, const StatusRecipeFacts& facts,
                                     std::uint64_t in_flight);
LoadedModelEntry loading_status_entry(const LoadingModel& model, const StatusRecipeFacts& facts);
LoadedModelEntry unloading_status_entry(const UnloadingModel& model,
                                        const StatusRecipeFacts& facts);

RecipeDirEntry recipe_dir_entry(const config::RecipeDir& dir);

}  // namespace tesmari::daemon::server
