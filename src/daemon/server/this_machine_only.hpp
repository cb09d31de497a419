#pragma once
// The guard of the routes that rewrite a file of the account the daemon runs under (a
// saved recipe, OpenCode's configuration). The daemon listens on every interface, and
// such a file steers what runs on this machine next: only a client on the loopback
// interface may change it.

#include <optional>
#include <string_view>

#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// For a client on another machine, the refusal 403 {"error": "only a client on this
// machine may {action}"}; nothing for a client on the loopback interface.
std::optional<net::Response> refuse_other_machines(const net::Peer& peer, std::string_view action);

}  // namespace tesmari::daemon::server
