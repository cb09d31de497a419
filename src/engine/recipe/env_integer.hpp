#pragma once
// An integer setting read from a recipe's `env` table (e.g. OLLAMA_CONTEXT_LENGTH).

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The value of `name` in the recipe's `env`, trimmed of Unicode white space and read as
// a signed decimal (optional "+" or "-", digits only, fitting 64 bits); nothing otherwise.
std::optional<std::int64_t> env_integer(const Recipe& recipe, std::string_view name);

}  // namespace tesmari::engine::recipe
