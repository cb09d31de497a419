#pragma once
// The `stop` command: the daemon unloads every model that it holds.

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"

namespace tesmari::cli::stop {

// POST "/api/unload". A success prints "Model stopped."; any other answer prints
// "Stop response: {body}" and still returns 0. Returns 1 after the "daemon not
// reachable" lines.
boost::asio::awaitable<int> stop(Console& console);

}  // namespace tesmari::cli::stop
