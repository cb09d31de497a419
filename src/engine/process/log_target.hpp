#pragma once
// The log target of back-end processes: one definition for every file of the module.

#include <string_view>

namespace tesmari::engine::process {

inline constexpr std::string_view kTarget = "tesmari::engine::process";

}  // namespace tesmari::engine::process
