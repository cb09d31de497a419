#include "daemon/server/opencode_plugin_routes.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "daemon/server/api_records.hpp"
#include "daemon/server/requests.hpp"
#include "engine/opencode_plugin/plugin_operations.hpp"
#include "net/extract.hpp"

namespace tesmari::daemon::server {
namespace {

namespace opencode_plugin = engine::opencode_plugin;

net::Response status_answer() {
  return net::json_response(200, nlohmann::ordered_json(opencode_plugin::opencode_plugin_status()));
}

}  // namespace

boost::asio::awaitable<net::Response> get_opencode_plugin() {
  co_return status_answer();
}

boost::asio::awaitable<net::Response> set_opencode_plugin(net::Request& request) {
  auto body = co_await net::json_body<PluginToggleRequest>(request);
  if (!body) co_return std::move(body.error());
  const opencode_plugin::PluginChange changed = body->enabled
                                                    ? opencode_plugin::enable_opencode_plugin()
                                                    : opencode_plugin::disable_opencode_plugin();
  if (!changed) co_return net::error_response(400, changed.error());
  co_return status_answer();
}

}  // namespace tesmari::daemon::server
