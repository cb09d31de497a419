#pragma once
// The log target of the daemon's start and shutdown: one definition for every file of the module.

#include <string_view>

namespace tesmari::cli::serve {

inline constexpr std::string_view kTarget = "tesmari::cli::serve";

}  // namespace tesmari::cli::serve
