#pragma once
// The `up` and `down` commands: switch the running daemon's auto-load on or off. While
// it is off the daemon counts as down: its inference proxy refuses every request and
// its back-ends are stopped. The daemon keeps the switch in the user configuration;
// this side writes no file and has no fallback when the daemon cannot be reached.

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"

namespace tesmari::cli::power {

// POST "/api/auto-load" with {"enabled": enabled}. On success prints the command's
// lines and, when the answer's "models" array is not empty, "Loaded models: {}" with
// the string "recipe" of each entry joined by ", ", and returns 0. Returns 1 right after
// the two-line "daemon not reachable" message or "Error: daemon returned {}: {}", both
// on the error stream.
boost::asio::awaitable<int> set_auto_load(bool enabled, Console& console);

}  // namespace tesmari::cli::power
