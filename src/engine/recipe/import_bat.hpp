#pragma once
// Recipes from Windows batch launch scripts (.bat, .cmd).

#include <expected>
#include <filesystem>

#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// Follows the batch file at `path` by cmd.exe's rules (batch_reader) up to the first
// command that starts a known back-end server, whose recipe `script_recipe` makes. A file
// that starts none but sets MODEL (and IMAGE) is a container launch of the trtllm kind:
// its model and image, without the double quotes around them, named after the file.
// Fails with RecipeParse when the file cannot be read as UTF-8 text ("{path}: {error}"),
// when it passes a bound of the import, when a command looked like a server's but is not
// read ("{path}: line N: no server command that the import reads: …"), with "No MODEL=
// line found in .bat file" when it neither starts a server nor sets a model, and with the
// errors of `script_recipe` and `loadable_import`.
std::expected<Recipe, EngineError> import_bat_script(const std::filesystem::path& path);

}  // namespace tesmari::engine::recipe
