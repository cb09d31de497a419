/*
 * Creates a recipe file in a fixed order: check the name, check the target, obtain the recipe,
 * write it. The recipe comes from a launch script or from the console dialogue, and both give the
 * same result type, so one error path and one write serve them. Their error texts are complete
 * lines and are printed unchanged.
 */
#include "cli/recipe_files/add_recipe.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/recipe_files/recipe_dialogue.hpp"
#include "cli/recipe_files/recipe_file_name.hpp"
#include "config/dirs.hpp"
#include "engine/recipe/backend_kind.hpp"
#include "engine/recipe/import_bat.hpp"
#include "engine/recipe/import_script.hpp"
#include "engine/recipe/recipe_to_toml.hpp"
#include "platform/file_system.hpp"
#include "util/ascii_case.hpp"
#include "util/atomic_file.hpp"
#include "util/path_text.hpp"

namespace tesmari::cli::recipe_files {
namespace {

namespace fs = std::filesystem;
using engine::recipe::Recipe;

// The recipe of the launch script at `from` (a batch file for ".bat" and ".cmd", else a
// bash script), with the "Importing" line printed.
std::expected<Recipe, std::string> import_recipe(std::string_view name, const std::string& from,
                                                 Console& console) {
  // Only the last extension counts: "run.BAT" goes to the batch importer, while "run.bat.txt" and
  // a name without an extension go to the shell-script one.
  const fs::path script = util::utf8_path(from);
  const std::string extension = util::path_text(script.extension());
  const bool batch = util::equals_ignoring_ascii_case(extension, ".bat") ||
                     util::equals_ignoring_ascii_case(extension, ".cmd");
  const auto recipe = batch ? engine::recipe::import_bat_script(script)
                            : engine::recipe::import_shell_script(script);
  if (!recipe) {
    return std::unexpected(fmt::format("Error parsing {}: {}\n", from,
                                       engine::recipe::fmt_engine_error(recipe.error())));
  }
  // Printed after the import has succeeded, because the back-end it names is known only from the
  // imported recipe.
  console.write_out(fmt::format("Importing '{}' from {} ({})\n", name, from,
                                engine::recipe::listing_word(recipe->backend)));
  return *recipe;
}

}  // namespace

int add_recipe(std::string_view name, const std::optional<std::string>& from, bool force,
               Console& console) {
  // The name becomes part of a path below, so it has to pass this check before the target is
  // built.
  if (const auto error = recipe_name_error(name)) {
    console.write_err(*error);
    return 1;
  }
  const fs::path target =
      config::user_recipes_dir() / util::utf8_path(fmt::format("{}.toml", name));
  const std::string target_text = util::path_text(target);
  std::error_code error;
  // The link itself is examined, not what it points to, so a dangling link also counts as an
  // existing recipe. With `force` the file system is not asked at all.
  if (!force && platform::symlink_status(target, error).type() != fs::file_type::not_found &&
      !error) {
    console.write_err(fmt::format(
        "Error: recipe '{}' already exists at {} (use --force to overwrite)\n", name, target_text));
    return 1;
  }
  const auto recipe = from ? import_recipe(name, *from, console) : ask_recipe(console);
  if (!recipe) {
    console.write_err(recipe.error());
    return 1;
  }
  // An error code tests true when it holds a failure, so this branch is the failed write.
  if (const std::error_code written =
          util::write_file_atomically(target, engine::recipe::recipe_to_toml(*recipe))) {
    console.write_err(fmt::format("Error writing {}: {}\n", target_text, written.message()));
    return 1;
  }
  console.write_out(fmt::format("Created recipe: {}\n", target_text));
  return 0;
}

}  // namespace tesmari::cli::recipe_files
