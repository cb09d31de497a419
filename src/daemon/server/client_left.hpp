#pragma once
// Requests whose client has gone while their answer was being made: their blocking work
// is dropped before it starts (request_asker.hpp), and their answer is one that nobody
// reads.

#include <string_view>

#include "net/request.hpp"
#include "net/response.hpp"

namespace tesmari::daemon::server {

// The answer of a request whose client left before it was made: 503 with an empty body,
// logged at DEBUG under `log_target` ("Client left before the answer of {method}
// {target} began").
net::Response client_left(std::string_view log_target, const net::Request& request);

}  // namespace tesmari::daemon::server
