#pragma once
// Recipes from Windows batch launch scripts: container launches of the trtllm kind.

#include <expected>
#include <filesystem>

#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// Reads the "set MODEL=..." and "set IMAGE=..." lines of the batch file at `path` (the
// word "set" and the names in any letter case, as the batch language reads them; double
// quotes around the assignment or the value are removed; a later line wins). A line holds
// several commands where "&" or "|" stands outside double quotes and without a caret
// before it, as cmd.exe reads it. Nothing else of the batch language is understood:
// "%VAR%" stays as written. The recipe is of kind trtllm with that model and image and
// is named after the file.
// Fails with RecipeParse when the file cannot be read as UTF-8 text ("{path}: {error}"),
// with "No MODEL= line found in .bat file" when no model is assigned, and with the error
// of `loadable_import` when the recipe would not load.
std::expected<Recipe, EngineError> import_bat_script(const std::filesystem::path& path);

}  // namespace tesmari::engine::recipe
