#pragma once
// The `reload` command: the daemon re-reads its configuration and the recipes of its
// loaded models; the settings now in force and the daemon's notes are printed.

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"

namespace tesmari::cli::reload {

// POST "/api/reload" and prints the answer. Returns 1 after "daemon not reachable",
// "Error: reload failed: {body}" or "Error: failed to parse reload response: {why}".
boost::asio::awaitable<int> reload(Console& console);

}  // namespace tesmari::cli::reload
