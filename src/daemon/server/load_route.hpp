#pragma once
// POST "/api/load": makes sure one model runs and answers the status with that model in
// the single-model fields.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// Reads a LoadRequest ("model", optional "recipe_path"; refusals are the extractor's),
// loads it with ensure_model_loaded (a "recipe_path" outside the recipe directories only
// for a client on the loopback interface) and answers 200 with the StatusResponse whose
// "model", "recipe", "backend", "pid" and "uptime_secs" describe the loaded model, or
// 500 {"error": message}. Holds no lock while the load runs.
boost::asio::awaitable<net::Response> load_model(SharedState shared, net::Request& request);

}  // namespace tesmari::daemon::server
