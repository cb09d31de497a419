/*
 * Serves the switches that can change while the daemon runs: auto-load, auto-evict and verbose.
 * Each setter reads the body first, then changes the configuration in memory and persists it
 * within one write access. Switching auto-load off also takes the models down: they leave the
 * loaded map under the lock, and a separate task stops them after it is released.
 */
#include "daemon/server/switch_routes.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "config/switches.hpp"
#include "daemon/server/api_records.hpp"
#include "daemon/server/log_target.hpp"
#include "daemon/server/requests.hpp"
#include "daemon/server/status_snapshot.hpp"
#include "daemon/server/unload_task.hpp"
#include "net/extract.hpp"
#include "util/async/join_handle.hpp"
#include "util/log.hpp"

namespace tesmari::daemon::server {

namespace {

// A failed write does not fail the request: the new value stays in force in memory and the answer
// is still 200.
void warn_unless_persisted(const std::expected<void, std::string>& written,
                           std::string_view setting) {
  if (!written) log::warn(kTarget, "Failed to persist {} setting: {}", setting, written.error());
}

net::Response status_answer(const StatusResponse& snapshot) {
  return net::json_response(200, nlohmann::ordered_json(snapshot));
}

net::Response enabled_answer(bool enabled) {
  return net::json_response(200, nlohmann::ordered_json(EnabledResponse{enabled}));
}

// Everything auto-load off stops: the loads under way end at once, stale stops are killed
// and every loaded model moves to `unloading`. Unlike the unload route, the models keep
// their occupancy semaphores, so requests already holding or awaiting a permit go on.
UnloadList take_everything_down(DaemonState& state) {
  stop_inflight_loads(state);
  kill_stale_unloads(state);
  UnloadList list;
  // The exchange empties `state.loaded` first and the loop walks the old map, so begin_unload can
  // change the state without disturbing the iteration.
  for (auto& [key, model] : std::exchange(state.loaded, {})) {
    list.push_back(begin_unload(state, key, std::move(model)));
  }
  return list;
}

}  // namespace

boost::asio::awaitable<net::Response> set_auto_load(SharedState shared, net::Request& request) {
  auto body = co_await net::json_body<AutoLoadRequest>(request);
  // A body that cannot be read is answered before anything changes.
  if (!body) co_return std::move(body.error());
  const bool enabled = body->enabled;
  UnloadList to_stop;
  StatusResponse snapshot;
  {
    // One access covers the switch and the takedown, so no other thread sees auto-load off with
    // the old models still loaded. It also makes concurrent requests persist in the order in which
    // they change the memory.
    const auto state = shared.write();
    state->config.auto_load = enabled;
    warn_unless_persisted(config::set_auto_load(enabled), "auto_load");
    if (!enabled) to_stop = take_everything_down(*state);
    log::info(kTarget, "Auto-load {} ({} model(s) loaded)", enabled ? "enabled" : "disabled",
              state->loaded.size());
    // Taken under the same lock, so models just taken down can appear as stopping. Calling
    // `shared.read()` here would deadlock.
    snapshot = status_snapshot(*state);
  }
  if (!to_stop.empty()) {
    // The answer does not wait for the stops: the handle is dropped and the task goes on.
    util::async::spawn(co_await boost::asio::this_coro::executor, "unload task",
                       unload_task(shared, std::move(to_stop)));
  }
  co_return status_answer(snapshot);
}

boost::asio::awaitable<net::Response> set_auto_evict(SharedState shared, net::Request& request) {
  auto body = co_await net::json_body<AutoEvictRequest>(request);
  if (!body) co_return std::move(body.error());
  {
    const auto state = shared.write();
    state->config.auto_evict = body->enabled;
    warn_unless_persisted(config::set_auto_evict(body->enabled), "auto_evict");
  }
  // The write access has ended, as the lock is not re-entrant. The temporary read access lasts
  // until the snapshot is complete; a request that came in between may already show in it.
  const StatusResponse snapshot = status_snapshot(*shared.read());
  co_return status_answer(snapshot);
}

boost::asio::awaitable<net::Response> get_debug(SharedState shared) {
  co_return enabled_answer(shared.read()->config.verbose);
}

boost::asio::awaitable<net::Response> set_debug(SharedState shared, net::Request& request) {
  auto body = co_await net::json_body<DebugRequest>(request);
  if (!body) co_return std::move(body.error());
  const bool enabled = body->enabled;
  {
    const auto state = shared.write();
    state->config.verbose = enabled;
    warn_unless_persisted(config::set_verbose(enabled), "verbose");
    log::info(kTarget, "Debug mode {} (prompt logging {})", enabled ? "enabled" : "disabled",
              enabled ? "on" : "off");
  }
  // Answers with the value this request set, so no second lock is needed.
  co_return enabled_answer(enabled);
}

}  // namespace tesmari::daemon::server
