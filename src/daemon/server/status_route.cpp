/*
 * Copies the status out under the read lock and builds the JSON after releasing it, so writers
 * wait only for the copy.
 */
#include "daemon/server/status_route.hpp"

#include <nlohmann/json.hpp>

#include "daemon/server/status_snapshot.hpp"

namespace tesmari::daemon::server {

boost::asio::awaitable<net::Response> status(SharedState shared) {
  StatusResponse snapshot;
  {
    const auto state = shared.read();
    snapshot = status_snapshot(*state);
  }
  co_return net::json_response(200, nlohmann::ordered_json(snapshot));
}

}  // namespace tesmari::daemon::server
