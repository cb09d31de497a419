#pragma once
// The `rm` command: deletes the file of one recipe after a yes/no question. Works in
// whichever recipe folder holds the file; only that one file goes. Needs no daemon.

#include <string_view>

#include "cli/console.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::cli::recipe_files {

// Whether `query` names `recipe` exactly: its name or its model, byte for byte. Only
// such a match may be deleted without the question; a looser match (another letter
// case, part of a name) always asks.
bool names_exactly(const engine::recipe::Recipe& recipe, std::string_view query);

// Resolves `query`, asks "Delete recipe '{name}' at {path}? (y/N): " unless `force` is
// set and the match is exact, and deletes the file on a yes ("Deleted: {path}").
// Any other answer, or the end of the input, prints "Cancelled." and deletes nothing.
// Returns 0 after either; 1 after an error line.
int remove_recipe(std::string_view query, bool force, Console& console);

}  // namespace tesmari::cli::recipe_files
