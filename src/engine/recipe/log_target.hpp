#pragma once
// The log target of recipes: one definition for every file of the module.

#include <string_view>

namespace tesmari::engine::recipe {

inline constexpr std::string_view kTarget = "tesmari::engine::recipe";

}  // namespace tesmari::engine::recipe
