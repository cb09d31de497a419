#pragma once
// How long a client may keep the server waiting: for a request head, for the next
// request, and for the body of a request being answered. An answer in progress (a long
// stream, a slow upstream) has no limit.

#include <chrono>

namespace tesmari::net {

struct ConnectionLimits {
  // From a connection's start, or from the first byte of a further request head, to the
  // end of the head (HTTP/2: to the client's connection preface and SETTINGS).
  std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
  // From the end of an answer to the first byte of the next request (HTTP/2: while no
  // stream is open).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  // From the server's first wait for a request body, extended as its bytes arrive, and
  // the longest silence within it (BodyDeadline). A body too slow ends its request: 408
  // and a closed connection over HTTP/1.1, a reset of its stream alone over HTTP/2.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(30);
};

}  // namespace tesmari::net
