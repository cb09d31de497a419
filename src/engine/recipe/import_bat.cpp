/*
 * Runs a batch script through the batch reader and turns the outcome into a recipe. The order of
 * the checks matters: a refusal ends the import, a recognised server comes next, and only without
 * one are the script's variables used. Notes are logged before these checks, so they appear even
 * when the import fails.
 */
#include "engine/recipe/import_bat.hpp"

#include <fmt/format.h>

#include "engine/recipe/batch_reader.hpp"
#include "engine/recipe/import_load_check.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "engine/recipe/log_target.hpp"
#include "engine/recipe/script_recipe.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"

namespace tesmari::engine::recipe {

std::expected<Recipe, EngineError> import_bat_script(const std::filesystem::path& path) {
  const auto text = read_recipe_file_text(path);
  if (!text) return std::unexpected(text.error());
  const ScriptRun run = run_batch_script(*text);
  for (const std::string& note : run.notes) log::warn(kTarget, "{}", note);
  const std::string path_text = util::path_text(path);
  if (run.refusal) {
    return std::unexpected(
        EngineError::RecipeParse{fmt::format("{}: {}", path_text, *run.refusal)});
  }
  if (run.server) return script_recipe(path, *text, *run.server, run.setting);
  const auto model = run.setting.variables.find("MODEL");
  if (model == run.setting.variables.end()) {
    // An unread server command counts only when MODEL is missing; with MODEL set, the script is
    // still taken as a container launch.
    if (run.unread_server) {
      return std::unexpected(
          EngineError::RecipeParse{fmt::format("{}: {}", path_text, *run.unread_server)});
    }
    return std::unexpected(EngineError::RecipeParse{"No MODEL= line found in .bat file"});
  }
  Recipe recipe;
  recipe.name = recipe_name_from_path(path);
  recipe.path = path;
  recipe.backend = BackendKind::TrtLlm;
  recipe.model = model->second.text;
  // IMAGE is optional; without it `recipe.image` keeps its initial value.
  if (const auto image = run.setting.variables.find("IMAGE");
      image != run.setting.variables.end()) {
    recipe.image = image->second.text;
  }
  return loadable_import(std::move(recipe), *text, run.setting.read_lines);
}

}  // namespace tesmari::engine::recipe
