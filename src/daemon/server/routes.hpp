#pragma once
// The daemon's HTTP API: every route of the management API, the agent endpoint and the
// inference proxy, behind the permissive CORS layer.

#include "daemon/server/shared_state.hpp"
#include "net/handler.hpp"

namespace tesmari::daemon::server {

// The service that the daemon's server runs. Every handler gets its own handle of
// `shared`. Safe for concurrent use.
net::Handler daemon_routes(const SharedState& shared);

}  // namespace tesmari::daemon::server
