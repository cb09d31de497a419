#pragma once
// Headers that belong to one connection and never pass through a proxy: "connection",
// every header that a "connection" header names, "keep-alive", "proxy-connection",
// "transfer-encoding", "te", "trailer", "upgrade" and "expect".

#include "net/headers.hpp"

namespace tesmari::net {

// `headers` without their hop-by-hop headers, the others in their order.
Headers without_hop_by_hop(const Headers& headers);

}  // namespace tesmari::net
