#pragma once
// How long a connection may keep the server waiting between answers. An answer in
// progress (a long stream, a slow upstream) has no limit.

#include <chrono>

namespace tesmari::net {

struct ConnectionLimits {
  // From a connection's start, or from the first byte of a further request head, to the
  // end of the head (HTTP/2: to the client's connection preface and SETTINGS).
  std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
  // From the end of an answer to the first byte of the next request (HTTP/2: while no
  // stream is open).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
};

}  // namespace tesmari::net
