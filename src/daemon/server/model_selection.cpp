/*
 * Walks the map of loaded models and picks entries by requests in flight, last use or process
 * state. Nothing is stopped or changed here; acting on the result is left to the caller.
 */
#include "daemon/server/model_selection.hpp"

#include "util/time.hpp"

namespace tesmari::daemon::server {

namespace {

bool has_request_in_flight(const occupancy::InFlightCounts& in_flight, const std::string& key) {
  const auto count = in_flight.find(key);
  return count != in_flight.end() && count->second > 0;
}

}  // namespace

std::vector<const LoadedEntry*> evictable_models(const ModelMap<LoadedModel>& loaded,
                                                 const occupancy::InFlightCounts& in_flight) {
  std::vector<const LoadedEntry*> idle;
  // The loop variable has the map's exact value type. A pair with a non-const key would bind to a
  // temporary copy, and the stored pointer would dangle.
  for (const LoadedEntry& entry : loaded) {
    if (!has_request_in_flight(in_flight, entry.first)) idle.push_back(&entry);
  }
  return idle;
}

std::vector<const LoadedEntry*> all_loaded_models(const ModelMap<LoadedModel>& loaded) {
  std::vector<const LoadedEntry*> all;
  for (const LoadedEntry& entry : loaded) all.push_back(&entry);
  return all;
}

std::vector<std::string> idle_candidates(const ModelMap<LoadedModel>& loaded,
                                         const occupancy::InFlightCounts& in_flight,
                                         std::uint64_t limit_secs) {
  std::vector<std::string> keys;
  for (const auto& [key, model] : loaded) {
    // A model with a request in flight is passed over however old its last use is. With a limit of
    // 300, an age of 299.9 s counts as 299 and stays, while 300.0 s is listed.
    if (!has_request_in_flight(in_flight, key) &&
        util::whole_seconds_since(model.last_used) >= limit_secs) {
      keys.push_back(key);
    }
  }
  return keys;
}

std::vector<ExitedModel> exited_models(const ModelMap<LoadedModel>& loaded) {
  std::vector<ExitedModel> exited;
  for (const auto& [key, model] : loaded) {
    // The key and name are copied, so they outlive the entry's removal from the map.
    if (model.process.has_exited()) exited.push_back({key, model.process.recipe.name});
  }
  return exited;
}

}  // namespace tesmari::daemon::server
