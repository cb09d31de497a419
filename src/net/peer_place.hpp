#pragma once
// Where a client connects from. The machine's own clients (the console commands, local
// apps, an editor's plug-in) reach the server from 127.0.0.1 or ::1, which no other host
// can send from: they keep a part of every bound the server shares among its clients that
// no remote peer can take. Every other address is remote, the rest of 127.0.0.0/8
// included, so that a benchmark on this machine can play remote peers from 127.0.0.x.

#include <string_view>

namespace tesmari::net {

enum class PeerPlace { Remote, Local };

// The place of a client at `address`, as the socket layer writes it: "127.0.0.1", "::1",
// "::ffff:127.0.0.1" (an IPv4 client of a dual-stack socket).
PeerPlace place_of(std::string_view address);

}  // namespace tesmari::net
