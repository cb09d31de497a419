#pragma once
// A raw HTTP/1.1 client that sends its bytes in pieces, a pause apart, as a slow or a
// steady uploader would, and reads what the server sends meanwhile.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tesmari::test_support {

struct PacedExchange {
  std::string received;  // everything the server sent
  bool closed = false;   // the server closed the connection
};

// Connects to `port` on 127.0.0.1 and sends `pieces` in order, `gap` apart, then waits
// for the server to close the connection: all until it closes, or for `patience` in all.
PacedExchange send_paced(std::uint16_t port, const std::vector<std::string>& pieces,
                         std::chrono::milliseconds gap, std::chrono::milliseconds patience);

}  // namespace tesmari::test_support
