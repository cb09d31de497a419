#pragma once
// The optional bearer token of the agent endpoint. When "A2A_BEARER_TOKEN" is set (valid
// UTF-8, not empty; read again at every request) a request passes only with an
// "Authorization" header (the first one) that is exactly "Bearer " or "bearer " followed
// by the token, byte for byte, and made only of visible ASCII, blanks and tabs. The
// token is compared in constant time.

#include <optional>
#include <string_view>

#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::a2a {

// Whether the "Authorization" value `authorization` (none: the header is missing)
// carries `token`.
bool bearer_matches(std::optional<std::string_view> authorization, std::string_view token);

// The 401 answer, with the JSON-RPC error -32001 and id null, when the request fails the
// check; nothing when it passes or no token is set. Looks at the head only.
std::optional<net::Response> refuse_unauthorized(const net::Request& request);

}  // namespace tesmari::daemon::a2a
