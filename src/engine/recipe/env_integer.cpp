/*
 * Looks a name up in the recipe's own `env` table and parses the text found there; the daemon's
 * process environment is not consulted.
 */
#include "engine/recipe/env_integer.hpp"

#include "util/decimal.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {

std::optional<std::int64_t> env_integer(const Recipe& recipe, std::string_view name) {
  const auto it = recipe.env.find(std::string(name));
  if (it == recipe.env.end()) return std::nullopt;
  // " 8192 " gives 8192; "8k" gives nothing, just like a missing entry.
  return util::parse_signed_decimal(util::trim_white_space(it->second));
}

}  // namespace tesmari::engine::recipe
