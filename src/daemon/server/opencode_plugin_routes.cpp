/*
 * Runs each operation on the plug-in's configuration as one job on the route pool and builds the
 * answer inside that job. Reading uses run_for, which gives up when the client has gone, while
 * switching uses run, which does not. Both successful paths end in status_answer, so a switch and
 * a plain query answer in the same form.
 */
#include "daemon/server/opencode_plugin_routes.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "daemon/server/api_records.hpp"
#include "daemon/server/client_left.hpp"
#include "daemon/server/log_target.hpp"
#include "daemon/server/request_asker.hpp"
#include "daemon/server/requests.hpp"
#include "daemon/server/this_machine_only.hpp"
#include "engine/opencode_plugin/plugin_operations.hpp"
#include "net/extract.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::daemon::server {
namespace {

namespace opencode_plugin = engine::opencode_plugin;

net::Response status_answer() {
  return net::json_response(200, nlohmann::ordered_json(opencode_plugin::opencode_plugin_status()));
}

net::Response toggle_answer(bool enable) {
  const opencode_plugin::PluginChange changed = enable ? opencode_plugin::enable_opencode_plugin()
                                                       : opencode_plugin::disable_opencode_plugin();
  if (!changed) return net::error_response(400, changed.error());
  // Read afresh in the same job, so the answer shows what the file holds after the change and not
  // merely what was asked for.
  return status_answer();
}

}  // namespace

boost::asio::awaitable<net::Response> get_opencode_plugin(SharedState shared,
                                                          const net::Request& request) {
  auto answer =
      co_await shared.work().routes->run_for(asker_of(request), [] { return status_answer(); });
  // No answer means the job was dropped before it ran, because the client had gone.
  if (!answer) co_return client_left(kTarget, request);
  co_return std::move(*answer);
}

boost::asio::awaitable<net::Response> set_opencode_plugin(SharedState shared,
                                                          net::Request& request) {
  if (auto refused = refuse_other_machines(request.peer(), "change the OpenCode plug-in entry")) {
    co_return std::move(*refused);
  }
  auto body = co_await net::json_body<PluginToggleRequest>(request);
  if (!body) co_return std::move(body.error());
  // Copied out as a plain bool, so the pool job refers to nothing in the request's body.
  const bool enable = body->enabled;
  // Made even for a client that has gone, as a change it asked for.
  co_return co_await shared.work().routes->run(lane_of(request),
                                               [enable] { return toggle_answer(enable); });
}

}  // namespace tesmari::daemon::server
