/*
 * Parses the request, waits until the model is loaded, and then builds the answer from the
 * daemon's state under a short read lock. The load hands back a key rather than a reference, and
 * that key is looked up again once the lock is held.
 */
#include "daemon/server/load_route.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "daemon/server/ensure_model_loaded.hpp"
#include "daemon/server/requests.hpp"
#include "daemon/server/status_snapshot.hpp"
#include "engine/recipe/backend_kind.hpp"
#include "net/extract.hpp"
#include "util/time.hpp"

namespace tesmari::daemon::server {

namespace {

// The snapshot with its single-model fields taken from the model under `key`; unchanged
// when that model has been stopped meanwhile.
StatusResponse status_of_loaded(const DaemonState& state, const std::string& key) {
  // The general snapshot comes first and supplies every field; the lines below only overwrite
  // those that describe a single model.
  StatusResponse status = status_snapshot(state);
  const auto model = state.loaded.find(key);
  if (model == state.loaded.end()) return status;
  const engine::process::BackendProcess& process = model->second.process;
  status.model = process.recipe.model;
  status.recipe = process.recipe.name;
  status.backend = std::string(engine::recipe::listing_word(process.recipe.backend));
  status.pid = process.pid();
  status.uptime_secs = util::whole_seconds_since(process.started_at);
  return status;
}

}  // namespace

boost::asio::awaitable<net::Response> load_model(SharedState shared, net::Request& request) {
  auto body = co_await net::json_body<LoadRequest>(request);
  if (!body) co_return std::move(body.error());
  const auto loaded =
      co_await ensure_model_loaded(shared, std::move(body->model), std::move(body->recipe_path),
                                   recipe_path_trust(request.peer()));
  if (!loaded) co_return net::error_response(500, loaded.error());
  StatusResponse status;
  {
    // The block ends the read lock before the JSON is built. `status` holds its own values, so it
    // stays usable after that.
    const auto state = shared.read();
    status = status_of_loaded(*state, loaded->key);
  }
  co_return net::json_response(200, nlohmann::ordered_json(status));
}

}  // namespace tesmari::daemon::server
