#include "daemon/server/unload_route.hpp"

#include <optional>

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "daemon/server/status_snapshot.hpp"
#include "daemon/server/unload_task.hpp"
#include "util/async/join_handle.hpp"

namespace tesmari::daemon::server {

namespace {

// Everything the route takes out in one write-lock step; nothing when nothing runs.
std::optional<UnloadList> take_everything(const SharedState& shared) {
  auto state = shared.write();
  kill_stale_unloads(*state);
  if (state->loaded.empty() && state->loading.empty() && state->unloading.empty()) {
    return std::nullopt;
  }
  stop_inflight_loads(*state);
  return take_all_for_unload(*state);
}

}  // namespace

boost::asio::awaitable<net::Response> unload_model(SharedState shared) {
  std::optional<UnloadList> list = take_everything(shared);
  if (!list) co_return net::error_response(200, kNoModelRunning);
  if (!list->empty()) {
    util::async::JoinHandle task =
        util::async::spawn(co_await boost::asio::this_coro::executor, "unload task",
                           unload_task(shared, std::move(*list)));
    co_await task.join();
  }
  StatusResponse status;
  {
    const auto state = shared.read();
    status = status_snapshot(*state);
  }
  co_return net::json_response(200, nlohmann::ordered_json(status));
}

}  // namespace tesmari::daemon::server
