#pragma once
// How many connections the server holds at once, by where their clients are: a bound that
// every accepted connection takes its part of before it is served (ConnectionAccount), so
// that connections never take the descriptors the server needs for its other work, and
// remote peers never take those kept for the machine's own clients.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tesmari::net {

struct ConnectionBounds {
  // Connections of every place together.
  std::size_t total = 0;
  // Remote peers' connections together; the rest of `total` is kept for the machine's own
  // clients, which may also use all of it.
  std::size_t remote = 0;
  // The connections of one remote address.
  std::size_t per_remote_address = 0;
};

// The bounds of a process that may hold `descriptor_limit` descriptors at once (nothing:
// the system sets no such number, as on Windows) and serves on `workers` event loops.
// Derived in one place:
//   - The server's other work keeps 64 descriptors, 3 for each worker's event loop and a
//     quarter of the limit (at most half of it all): the listener, the log, the process
//     record, the event loops; and what grows with use: a connection to a back-end for each
//     request being proxied and the idle ones kept for the next, the files being read or
//     streamed, each back-end's output pipes and process handle.
//   - Connections take the rest, at most kMostConnections: an idle connection holds memory
//     too (its buffers, an HTTP/2 session), which no descriptor limit bounds on a system
//     without one. Without a limit, kMostConnections.
//   - Remote peers together hold at most half of them, one remote address at most an eighth
//     of that (at least one).
// At a limit of 1024 with 8 workers: 680 connections, 340 from remote peers, 42 from one
// remote address.
inline constexpr std::size_t kMostConnections = 8192;

constexpr ConnectionBounds connection_bounds(std::optional<std::uint64_t> descriptor_limit,
                                             std::size_t workers) {
  constexpr std::uint64_t kOwnDescriptors = 64;
  constexpr std::uint64_t kPerWorker = 3;
  std::uint64_t total = kMostConnections;
  if (descriptor_limit) {
    const std::uint64_t kept = std::min(
        kOwnDescriptors + kPerWorker * workers + *descriptor_limit / 4, *descriptor_limit / 2);
    total = std::min(total, *descriptor_limit - kept);
  }
  const std::uint64_t remote = total / 2;
  return ConnectionBounds{
      .total = static_cast<std::size_t>(total),
      .remote = static_cast<std::size_t>(remote),
      .per_remote_address = static_cast<std::size_t>(std::max<std::uint64_t>(remote / 8, 1))};
}

}  // namespace tesmari::net
