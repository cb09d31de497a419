#pragma once
// POST "/api/reload": applies edited configuration and recipe files to the running daemon.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// Installs a configuration freshly read from the files, keeping the bound port and debug
// mode (a differing port in the files becomes a note), then reads every recipe directory
// afresh (engine::recipe_store::reread_all on the route pool, a re-read shared with the
// reloads that come while one runs: reread_all_recipes) and re-reads the recipe
// of every model loaded at that moment, one after another: an unreadable recipe leaves its
// back-end running, an equivalent one (engine::recipe::same_backend) changes nothing, and
// any other is stopped and loaded again through ensure_model_loaded (after which the
// model stays unloaded if that load fails). Reads no body; answers 200 with
// ReloadResponse once every model has been handled, one note per event worth telling.
// A configuration file that exists but cannot be read or parsed changes nothing: the
// running configuration stays, no recipe is re-read, and the answer is 500 {"error":
// "Config not reloaded, the running configuration is kept: Failed to parse {path}:
// {report}"} (or "Failed to read {path}: {error}"), logged at WARN.
// The state lock is held for the configuration swap and for short checks, never across a
// recipe read, a stop or a load.
boost::asio::awaitable<net::Response> reload(SharedState shared);

}  // namespace tesmari::daemon::server
