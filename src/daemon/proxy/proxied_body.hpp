#pragma once
// The client's answer built from the back-end's: its status, its headers and its body
// streamed through piece by piece as it arrives.

#include <optional>

#include "daemon/occupancy.hpp"
#include "daemon/proxy/stream_touch.hpp"
#include "net/response.hpp"
#include "net/upstream_client.hpp"

namespace tesmari::daemon::proxy {

// The back-end's status and headers without the hop-by-hop ones (a "content-length"
// stays and frames the answer), and a body that forwards each piece of `answer` as soon as
// it arrives, renewing the model's last use on the way (touch_while_streaming); the bytes
// that came with the answer's head are ready at once (take_ready), to go out with the
// client's head. The body owns `guard`, the request's place in the model's slots, and gives
// it up as soon as the back-end's answer ends or fails, or when the server drops the body
// (the client went away; the back-end's connection then closes).
// REQUIRES: a head that a client may be given (net::why_not_relayable).
net::Response proxied_response(net::UpstreamResponse answer, StreamTouchState touch,
                               std::optional<occupancy::RunningRequestGuard> guard);

}  // namespace tesmari::daemon::proxy
