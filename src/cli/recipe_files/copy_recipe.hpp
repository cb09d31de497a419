#pragma once
// The `cp` command: a recipe file copied under a new name beside the original, so that
// the copy is a new recipe with the same content. Needs no daemon.

#include <string_view>

#include "cli/console.hpp"

namespace tesmari::cli::recipe_files {

// Resolves `source` like every command that names a recipe and copies its file byte for
// byte, with its permissions, to "{destination}.toml" in the same folder. Refuses a
// destination that is not a plain recipe name, and any target that already exists (a
// file, a directory, a link): the copy never replaces what is there, even when it appears
// after the check. The target appears only complete, so a copy that fails leaves nothing
// behind. Prints "Copied {source path} -> {target path}" and returns 0; after an error
// line, 1.
int copy_recipe(std::string_view source, std::string_view destination, Console& console);

}  // namespace tesmari::cli::recipe_files
