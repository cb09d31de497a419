#pragma once
// The routes of the daemon's three run-time switches: POST "/api/auto-load", POST
// "/api/auto-evict", GET and POST "/api/debug". A POST changes the live configuration at
// once and then writes the switch into the user "config.toml", both under the write
// lock (so concurrent toggles reach the file in the order they took effect); a failed
// write is a WARN and never fails the request. A body the JSON extractor refuses changes
// nothing and gets the extractor's plain-text refusal.

#include <boost/asio/awaitable.hpp>

#include "daemon/server/shared_state.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// {"enabled": bool}. Turning auto-load off also stops the loads under way, force-kills
// stale stops and moves every loaded model to `unloading`; the answer (the status
// snapshot, showing them as stopping) comes before any of them has stopped, and a
// background task stops them one after another.
boost::asio::awaitable<net::Response> set_auto_load(SharedState shared, net::Request& request);

// {"enabled": bool}; answers the status snapshot. Stops nothing.
boost::asio::awaitable<net::Response> set_auto_evict(SharedState shared, net::Request& request);

// {"enabled": debug mode}.
boost::asio::awaitable<net::Response> get_debug(SharedState shared);

// {"enabled": bool}; answers {"enabled": the value set}.
boost::asio::awaitable<net::Response> set_debug(SharedState shared, net::Request& request);

}  // namespace tesmari::daemon::server
