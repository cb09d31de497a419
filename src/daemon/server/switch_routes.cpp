#include "daemon/server/switch_routes.hpp"

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/switches.hpp"
#include "daemon/server/api_records.hpp"
#include "daemon/server/requests.hpp"
#include "daemon/server/status_snapshot.hpp"
#include "net/extract.hpp"
#include "util/log.hpp"

namespace tesmari::daemon::server {

namespace {

constexpr auto kTarget = "tesmari::daemon::server";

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

}  // namespace

boost::asio::awaitable<net::Response> set_auto_evict(SharedState shared, net::Request& request) {
  auto body = co_await net::json_body<AutoEvictRequest>(request);
  if (!body) co_return std::move(body.error());
  {
    const auto state = shared.write();
    state->config.auto_evict = body->enabled;
    warn_unless_persisted(config::set_auto_evict(body->enabled), "auto_evict");
  }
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
  co_return enabled_answer(enabled);
}

}  // namespace tesmari::daemon::server
