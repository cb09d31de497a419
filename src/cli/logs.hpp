#pragma once
// The `logs` command: the newest entries of the daemon's in-memory log, and with
// `follow` every new entry, polling once a second.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "cli/console.hpp"
#include "cli/text_style.hpp"

namespace tesmari::cli::logs {

// One log entry as a console line: "{time} [{source}] {message}\n", the local time of
// day dimmed, the message coloured by its level. Control characters of the message are
// escaped as the daemon's own log does.
std::string entry_text(const nlohmann::json& entry, Colour colour);

// GET "/api/logs?since={}&limit={}" and prints every entry. With `follow` it polls again
// each second, asking for what came after the last entry shown, and returns only when a
// poll cannot reach the daemon (1, after the "daemon not reachable" lines).
boost::asio::awaitable<int> logs(bool follow, std::uint64_t limit, Console& console);

}  // namespace tesmari::cli::logs
