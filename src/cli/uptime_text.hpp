#pragma once
// How the client tables show how long a back-end has run.

#include <cstdint>
#include <string>

namespace tesmari::cli {

// "{s}s" below a minute, "{m}m {s}s" below an hour, else "{h}h {m}m" (hours grow
// without a days unit; seconds are dropped).
std::string uptime_text(std::uint64_t seconds);

}  // namespace tesmari::cli
