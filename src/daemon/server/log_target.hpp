#pragma once
// The log target of the daemon's state, loads and management routes: one definition for every file
// of the module.

#include <string_view>

namespace tesmari::daemon::server {

inline constexpr std::string_view kTarget = "tesmari::daemon::server";

}  // namespace tesmari::daemon::server
