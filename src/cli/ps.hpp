#pragma once
// The `ps` command: one table row per model that the daemon holds (loaded, loading or
// stopping).

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "cli/console.hpp"

namespace tesmari::cli::ps {

// One table line (line feed included) from one status entry; every member has its
// fallback, so no entry fails.
std::string row_text(const nlohmann::json& entry);

// GET "/api/status" bounded by 5 seconds, then the header and one row per entry, or
// "No model currently running.". An answer that is not JSON prints nothing and returns
// 0. Returns 1 after the time-out or the "daemon not reachable" lines.
boost::asio::awaitable<int> ps(Console& console);

}  // namespace tesmari::cli::ps
