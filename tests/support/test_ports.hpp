#pragma once
// Loopback ports for servers that start later than the test picks their port: a daemon's
// listen port, its back-ends' port base, or a port a client must find closed. They come
// from tests/support/port_blocks.py, which keeps them outside the kernel's ephemeral range
// and reserved for this process's life, so no other test and no outgoing connection takes
// them meanwhile. A server the test starts itself binds port 0 and reports its port instead.

#include <cstdint>

namespace tesmari::test_support {

// How many ports from a port given here on belong to the caller alone: room for the
// back-ends a daemon starts from that port base upwards.
inline constexpr std::uint16_t kPortRoom = 16;

// A port with nothing listening on it; it and the kPortRoom - 1 ports above it are this
// caller's alone. Throws when no ports can be reserved. Safe for concurrent use.
std::uint16_t closed_port();

}  // namespace tesmari::test_support
