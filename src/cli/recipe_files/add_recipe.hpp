#pragma once
// The `add` command: one new recipe file in the user recipe folder, from a launch script
// the user already has or from a short dialogue on the console. Needs no daemon.

#include <optional>
#include <string_view>

#include "cli/console.hpp"

namespace tesmari::cli::recipe_files {

// Writes "{name}.toml" in the user recipe folder. A name that is not a plain file name is
// refused, and so is an existing target unless `force` is set; both before any question
// or import. With `from` the recipe is imported from that script (the batch importer for
// a ".bat" extension in any letter case, else the shell-script one), without it the
// dialogue asks for it. The file is written only at the end, through a temporary file
// renamed over the target, so a failure at any step leaves the old recipe in place.
// Prints "Created recipe: {path}" and returns 0; after an error line, 1.
int add_recipe(std::string_view name, const std::optional<std::string>& from, bool force,
               Console& console);

}  // namespace tesmari::cli::recipe_files
