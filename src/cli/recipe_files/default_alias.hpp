#pragma once
// The "default" model alias: the file default.toml in the user recipe folder, a byte copy
// of the recipe the user chose. The recipe store lists and resolves it like any recipe,
// so clients can ask for the model "default"; later edits of the chosen recipe reach the
// alias only when it is set again.

#include <string_view>

#include "cli/console.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::cli::recipe_files {

// The alias recipe's name, compared byte for byte.
inline constexpr std::string_view kAliasName = "default";

// `pick NAME`: refuses "default" itself and anything that resolves to the alias, else
// sets the alias to the recipe `query` resolves to. Returns 0, or 1 after an error line.
int pick_default(std::string_view query, Console& console);

// Replaces the alias file with a copy of `recipe`'s file and prints how clients use it
// (the daemon address of the configuration at this moment). The new file is written
// beside the old one and renamed over it, so a failure leaves the old alias as it was; a
// symbolic link at the alias path is replaced itself, never the file it points to.
// Returns 0, or 1 after "Error writing {alias path}: {error}".
int set_default_alias(const engine::recipe::Recipe& recipe, Console& console);

}  // namespace tesmari::cli::recipe_files
