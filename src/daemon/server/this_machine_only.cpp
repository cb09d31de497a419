#include "daemon/server/this_machine_only.hpp"

#include <fmt/format.h>

namespace tesmari::daemon::server {

std::optional<net::Response> refuse_other_machines(const net::Peer& peer, std::string_view action) {
  if (peer.loopback) return std::nullopt;
  return net::error_response(403, fmt::format("only a client on this machine may {}", action));
}

}  // namespace tesmari::daemon::server
