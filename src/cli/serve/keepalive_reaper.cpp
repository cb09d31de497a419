/*
 * Idle models are unloaded in two steps: a short one under the write lock moves them out of the
 * loaded map, then the slow stops run without the lock. The list of unload entries carries the
 * models from the first step to the second. A timer loop repeats the pass and then has freed
 * memory released.
 */
#include "cli/serve/keepalive_reaper.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "cli/serve/log_target.hpp"
#include "daemon/server/model_selection.hpp"
#include "platform/platform.hpp"
#include "util/async/interval.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tesmari::cli::serve {
using daemon::server::UnloadList;

namespace {

constexpr std::chrono::seconds kReaperPeriod{30};

}  // namespace

UnloadList take_idle_models(daemon::server::DaemonState& state) {
  UnloadList list;
  const std::uint64_t limit_secs = state.config.keepalive_secs;
  if (limit_secs == 0 || state.loaded.empty()) return list;
  const auto in_flight = state.occupancy->in_flight_snapshot();
  const std::vector<std::string> idle =
      daemon::server::idle_candidates(state.loaded, in_flight.by_model, limit_secs);
  for (const std::string& key : idle) {
    // The keys come from a list of their own, so extracting here disturbs no iteration over the
    // map. The extracted node keeps the model alive for the log line and the move below.
    auto entry = state.loaded.extract(key);
    daemon::server::LoadedModel& model = entry.mapped();
    log::info(kTarget, "Model {} idle for {}s (limit {}s), unloading", model.process.recipe.name,
              util::whole_seconds_since(model.last_used), limit_secs);
    list.push_back(daemon::server::begin_unload(state, key, std::move(model)));
  }
  return list;
}

boost::asio::awaitable<void> reap_idle_models(daemon::server::SharedState shared) {
  // The temporary write guard ends with this statement, so no lock is held across the awaits
  // below.
  UnloadList idle = take_idle_models(*shared.write());
  for (daemon::server::UnloadEntry& entry : idle) {
    co_await daemon::server::stop_unloaded(shared, std::move(entry));
  }
}

boost::asio::awaitable<void> keepalive_reaper(daemon::server::SharedState shared) {
  util::async::Interval interval(kReaperPeriod);
  while (true) {
    co_await interval.tick();
    try {
      co_await reap_idle_models(shared);
    } catch (const std::exception& error) {
      log::error(kTarget, "Keep-alive pass failed: {}", error.what());
    }
    // Memory freed after a burst of requests goes back to the system, not only to the heap.
    platform::release_free_memory();
  }
}

}  // namespace tesmari::cli::serve
