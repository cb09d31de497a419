#pragma once
// The "default" alias as the picker sees it: the alias recipe is left out of the list,
// and the listed recipe it is a copy of is marked and selected first.

#include <optional>
#include <string>
#include <vector>

#include "engine/recipe/recipe.hpp"

namespace tesmari::cli::pick {

// `recipes` without every recipe named exactly "default", the others in their order.
std::vector<engine::recipe::Recipe> without_alias(std::vector<engine::recipe::Recipe> recipes);

// The first recipe named exactly "default", copied.
std::optional<engine::recipe::Recipe> find_alias(
    const std::vector<engine::recipe::Recipe>& recipes);

// The name of the first listed recipe that one back-end could serve in the alias's
// place; nothing without an alias or such a recipe.
std::optional<std::string> alias_target(const std::vector<engine::recipe::Recipe>& listed,
                                        const std::optional<engine::recipe::Recipe>& alias);

}  // namespace tesmari::cli::pick
