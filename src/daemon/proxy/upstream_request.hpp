#pragma once
// The request that the proxy sends to a model's back-end for one client request.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/proxy/proxy_target.hpp"
#include "net/headers.hpp"
#include "net/upstream_client.hpp"

namespace tesmari::daemon::proxy {

// The back-end's request target: `path` ("/" when empty) and, when the client's target
// had a query, "?" and the query (also an empty one).
std::string upstream_target(std::string_view path, std::optional<std::string_view> query);

// `method` to the target's host and port at `target`, with `body` and the client's
// `headers` in their order, except: "host", "content-length", the hop-by-hop headers
// (net/hop_by_hop.hpp), "authorization" when the back-end has its own bearer value
// (then sent last in its place), and every header whose value holds a byte other than
// a tab or 32 to 126. The client frames the request (Host, Content-Length) itself and
// may carry it on an idle connection to the same run of the back-end.
net::UpstreamRequest build_upstream_request(std::string method, const ProxyTarget& target,
                                            std::string target_path, const net::Headers& headers,
                                            std::string body);

}  // namespace tesmari::daemon::proxy
