/*
 * Turns the daemon state into one status record while the caller holds the state lock.
 * status_snapshot reads the occupancy counts, the queue and the recent stops, then has
 * status_entries build an entry for each loaded, loading and recently stopping model. The entry
 * builders start from recipe_entry and add what their kind of record knows. The sorted list then
 * supplies the single-model members, and the configuration and counts complete the record.
 */
#include "daemon/server/status_snapshot.hpp"

#include <algorithm>
#include <string_view>

#include "engine/recipe/backend_kind.hpp"
#include "util/path_text.hpp"
#include "util/time.hpp"

namespace tesmari::daemon::server {

namespace {

// The members every entry takes from its recipe copy; the rest are the caller's.
LoadedModelEntry recipe_entry(const engine::recipe::Recipe& recipe,
                              const StatusRecipeFacts& facts) {
  // Members not set here or by the caller keep their defaults: a loading or stopping entry thus
  // shows in_flight 0, no runtime context and no clamping.
  LoadedModelEntry entry;
  entry.model = recipe.model;
  entry.display_id = facts.display_id;
  entry.recipe = recipe.name;
  entry.backend = std::string(engine::recipe::listing_word(recipe.backend));
  entry.context = facts.context;
  entry.parallel = facts.parallel;
  entry.mtp = facts.mtp;
  entry.vision = facts.vision;
  return entry;
}

}  // namespace

LoadedModelEntry loaded_status_entry(const LoadedModel& model, const StatusRecipeFacts& facts,
                                     std::uint64_t in_flight) {
  LoadedModelEntry entry = recipe_entry(model.process.recipe, facts);
  entry.pid = model.process.pid();
  entry.uptime_secs = util::whole_seconds_since(model.process.started_at);
  entry.host = model.process.host;
  entry.port = model.process.port;
  entry.runtime_context = model.runtime_context;
  // A configured context of 32768 with a runtime context of 8192 counts as clamped; equal or
  // larger runtime values do not, nor does a pair with either value absent.
  entry.context_clamped =
      entry.context && entry.runtime_context && *entry.runtime_context < *entry.context;
  entry.status = "running";
  entry.in_flight = in_flight;
  entry.busy = in_flight > 0;
  return entry;
}

LoadedModelEntry loading_status_entry(const LoadingModel& model, const StatusRecipeFacts& facts) {
  LoadedModelEntry entry = recipe_entry(model.recipe, facts);
  entry.pid = model.pid;
  entry.uptime_secs = util::whole_seconds_since(model.started);
  entry.host = model.host;
  entry.port = model.port;
  entry.status = "loading";
  // Busy without requests: in_flight stays 0, so the flag cannot be derived from that count here.
  entry.busy = true;
  return entry;
}

LoadedModelEntry unloading_status_entry(const UnloadingModel& model,
                                        const StatusRecipeFacts& facts) {
  LoadedModelEntry entry = recipe_entry(model.recipe, facts);
  entry.pid = model.pid;
  // Counts from `since`, the record's own time, and not from the start of the process as for a
  // running model.
  entry.uptime_secs = util::whole_seconds_since(model.since);
  entry.host = model.host;
  entry.port = model.port;
  entry.status = model.status.text();
  entry.busy = true;
  return entry;
}

RecipeDirEntry recipe_dir_entry(const config::RecipeDir& dir) {
  return RecipeDirEntry{.path = util::path_text(dir.path), .source = dir.user ? "user" : "system"};
}

std::vector<LoadedModelEntry> status_entries(
    const DaemonState& state, const occupancy::InFlightCounts& in_flight_by_model,
    const std::vector<std::reference_wrapper<const UnloadingModel>>& recent_stops) {
  std::vector<LoadedModelEntry> entries;
  for (const auto& [key, model] : state.loaded) {
    // The counts use the same keys as the loaded map. A model without a count must read as 0, and
    // the const map allows no operator[].
    const auto count = in_flight_by_model.find(key);
    const std::uint64_t in_flight = count == in_flight_by_model.end() ? 0 : count->second;
    entries.push_back(
        loaded_status_entry(model, status_recipe_facts(model.process.recipe), in_flight));
  }
  for (const auto& [key, model] : state.loading) {
    entries.push_back(loading_status_entry(model, status_recipe_facts(model.recipe)));
  }
  for (const UnloadingModel& model : recent_stops) {
    entries.push_back(unloading_status_entry(model, status_recipe_facts(model.recipe)));
  }
  return entries;
}

StatusResponse status_snapshot(const DaemonState& state) {
  const occupancy::InFlightSnapshot in_flight = state.occupancy->in_flight_snapshot();
  occupancy::QueueSummary queue = state.occupancy->queue_snapshot();
  const std::uint64_t loading = state.loading.size();
  // Refers to the records in `state.unloading` and does not copy them, so it holds only while the
  // caller's lock keeps that map unchanged.
  const auto recent_stops = recent_unloading(state.unloading);

  std::vector<LoadedModelEntry> entries = status_entries(state, in_flight.by_model, recent_stops);
  // For a running "b", a loading "a" and a stopping "b" the order becomes "a", running "b",
  // stopping "b", and the single-model members describe the loading "a". The projection gives
  // views, so comparing copies no strings.
  std::ranges::stable_sort(
      entries, std::less<std::string_view>(),
      [](const LoadedModelEntry& entry) -> std::string_view { return entry.recipe; });

  StatusResponse status;
  // True for any entry, even when the only one is still loading or already stopping.
  status.running = !entries.empty();
  if (!entries.empty()) {
    const LoadedModelEntry& first = entries.front();
    status.model = first.model;
    status.recipe = first.recipe;
    status.backend = first.backend;
    status.pid = first.pid;
    status.uptime_secs = first.uptime_secs;
    status.vision = first.vision;
  }
  // Moved only now because `first` above refers into this vector.
  status.models = std::move(entries);

  const config::DaemonConfig& config = state.config;
  status.daemon_port = config.daemon_port;
  status.backend_host = config.backend_host;
  status.backend_port_base = config.backend_port_base;
  status.keepalive_secs = config.keepalive_secs;
  status.auto_load = config.auto_load;
  status.auto_evict = config.auto_evict;
  status.verbose = config.verbose;
  status.allow_custom_binaries = config.allow_custom_binaries;
  status.health_check_timeout_secs = config.health_check_secs;
  status.comfyui_url = config.comfyui_url;
  for (const config::RecipeDir& dir : config::recipe_dirs()) {
    status.recipe_dirs.push_back(recipe_dir_entry(dir));
  }

  status.in_flight = in_flight.total;
  status.loading = loading;
  status.queue_size = queue.total;
  status.queue_running = std::move(queue.queue_running);
  status.queue_pending = std::move(queue.queue_pending);
  // A loaded model without requests does not count: with nothing else going on, `running` is true
  // and `busy` false. A recent stop alone makes the daemon busy.
  status.busy =
      in_flight.total > 0 || status.queue_size > 0 || loading > 0 || !recent_stops.empty();
  return status;
}

}  // namespace tesmari::daemon::server
