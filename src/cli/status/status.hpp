#pragma once
// The `status` command: where the daemon is and which configuration files exist,
// whether it answers, the settings in force (live, or the local configuration while it
// is down), the recipe directories, the default model, inference and queue occupancy,
// and the loaded models.

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"

namespace tesmari::cli::status {

// Prints the report. Returns 0 after a live report; 1 after the local report with the
// "daemon not reachable" lines, or when the answer is not JSON.
boost::asio::awaitable<int> status(Console& console);

}  // namespace tesmari::cli::status
