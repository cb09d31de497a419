/*
 * Chains the steps of a bash import: read the text, follow it with run_shell_script, then let
 * script_recipe build the recipe from the server command found. The first step that fails ends the
 * import.
 */
#include "engine/recipe/import_script.hpp"

#include <fmt/format.h>

#include "engine/recipe/load_recipe.hpp"
#include "engine/recipe/log_target.hpp"
#include "engine/recipe/script_recipe.hpp"
#include "engine/recipe/shell_evaluator.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"

namespace tesmari::engine::recipe {

std::expected<Recipe, EngineError> import_shell_script(const std::filesystem::path& path) {
  const auto text = read_recipe_file_text(path);
  if (!text) return std::unexpected(text.error());
  const ScriptRun run = run_shell_script(*text);
  // Logged before the outcome is examined, so the notes reach the user even when the import then
  // fails.
  for (const std::string& note : run.notes) log::warn(kTarget, "{}", note);
  const std::string path_text = util::path_text(path);
  if (run.refusal) {
    return std::unexpected(
        EngineError::RecipeParse{fmt::format("{}: {}", path_text, *run.refusal)});
  }
  if (!run.server) {
    if (!run.unread_server) return std::unexpected(EngineError::NoBackendCommand{});
    return std::unexpected(
        EngineError::RecipeParse{fmt::format("{}: {}", path_text, *run.unread_server)});
  }
  return script_recipe(path, *text, *run.server, run.setting);
}

}  // namespace tesmari::engine::recipe
