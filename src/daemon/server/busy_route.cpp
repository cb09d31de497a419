/*
 * Builds the busy report from the daemon's state in one pass over loaded, loading and recently
 * stopped models, then sorts it and adds the totals.
 */
#include "daemon/server/busy_route.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tesmari::daemon::server {

BusyResponse busy_report(const DaemonState& state) {
  // One snapshot serves both the counts per model and the total, so they describe the same moment.
  const occupancy::InFlightSnapshot in_flight = state.occupancy->in_flight_snapshot();
  const auto recent_stops = recent_unloading(state.unloading);

  BusyResponse report;
  for (const auto& [key, model] : state.loaded) {
    // A loaded model without an entry has no requests running and is listed as not busy.
    const auto count = in_flight.by_model.find(key);
    const std::uint64_t running = count == in_flight.by_model.end() ? 0 : count->second;
    report.models.push_back({model.process.recipe.name, running, running > 0, false});
  }
  for (const auto& [key, load] : state.loading) {
    report.models.push_back({load.recipe.name, 0, true, true});
  }
  for (const UnloadingModel& stop : recent_stops) {
    report.models.push_back({stop.recipe.name, 0, true, false});
  }
  // Being stable, the sort keeps entries of one recipe in the order loaded, loading, stopping.
  std::ranges::stable_sort(report.models, {}, &BusyModelEntry::recipe);

  report.in_flight = in_flight.total;
  report.loading = state.loading.size();
  report.busy = in_flight.total > 0 || !state.loading.empty() || !recent_stops.empty();
  return report;
}

boost::asio::awaitable<net::Response> busy(SharedState shared) {
  // The read lock is a temporary that ends with this statement; the JSON is built from the report
  // alone, after the lock is released.
  const BusyResponse report = busy_report(*shared.read());
  co_return net::json_response(200, nlohmann::ordered_json(report));
}

}  // namespace tesmari::daemon::server
