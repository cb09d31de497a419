#pragma once
// `pick`: with a recipe name it sets the "default" alias at once; without one it opens
// the full-screen picker, which lists the recipes with a rating chart of the selected
// one and sets the alias to the recipe chosen with enter.

#include <optional>
#include <string>

#include "cli/console.hpp"

namespace tesmari::cli::pick {

// Returns 0 after a quit or a choice, 1 after an error message: no recipe to pick from,
// or standard input or output that is not a terminal (the terminal is then untouched).
// The terminal is back as it was before the alias is written.
int run_pick(const std::optional<std::string>& model, Console& console);

}  // namespace tesmari::cli::pick
