#pragma once
// Recipes from bash launch scripts. The script is read as text and never run.

#include <expected>
#include <filesystem>

#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// Reads the script at `path` by bash's grammar and follows it in the order bash runs it
// (shell_evaluator) up to the first command that starts a known back-end server, whose
// recipe `script_recipe` makes. What the import cannot know or follow is named in WARNs,
// each with its line.
// Fails with RecipeParse when the file cannot be read as UTF-8 text, when the script
// passes a bound of the import or bash stops at a syntax error before any server starts,
// and when no server starts but a command looked like one ("{path}: line N: no server
// command the import reads: `…` starts the Python module …"); with NoBackendCommand when
// nothing looks like a server; with the error of `import_command`; and with that of
// `loadable_import` when the recipe would not load.
std::expected<Recipe, EngineError> import_shell_script(const std::filesystem::path& path);

}  // namespace tesmari::engine::recipe
