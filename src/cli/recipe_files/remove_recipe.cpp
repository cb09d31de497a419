/*
 * Turns a query into one recipe through the store, decides whether the question can be skipped,
 * and deletes the file. Each failure ends with an error line and status 1, while a refusal counts
 * as success.
 */
#include "cli/recipe_files/remove_recipe.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cli/recipe_files/console_answer.hpp"
#include "engine/recipe_store.hpp"
#include "platform/file_system.hpp"
#include "util/path_text.hpp"

namespace tesmari::cli::recipe_files {

bool names_exactly(const engine::recipe::Recipe& recipe, std::string_view query) {
  return recipe.name == query || recipe.model == query;
}

int remove_recipe(std::string_view query, bool force, Console& console) {
  const auto recipe = engine::recipe_store::resolve(query);
  if (!recipe) {
    console.write_err(fmt::format("Error: {}\n", engine::recipe::fmt_engine_error(recipe.error())));
    return 1;
  }
  const std::string path = util::path_text(recipe->path);
  // `force` alone is not enough: if the query "Llama" resolves to a recipe whose name and model
  // are spelled otherwise, the question still comes.
  if (!force || !names_exactly(*recipe, query)) {
    const auto answer =
        ask(console, fmt::format("Delete recipe '{}' at {}? (y/N): ", recipe->name, path));
    if (!answer) {
      console.write_err(answer.error());
      return 1;
    }
    if (!is_yes(*answer)) {
      console.write_out("Cancelled.\n");
      return 0;
    }
  }
  std::error_code error;
  // A false result without an error code means nothing was deleted, so it is turned into an error
  // here; otherwise "Deleted" would be printed.
  if (!platform::remove(recipe->path, error) && !error) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (error) {
    console.write_err(fmt::format("Error deleting {}: {}\n", path, error.message()));
    return 1;
  }
  console.write_out(fmt::format("Deleted: {}\n", path));
  return 0;
}

}  // namespace tesmari::cli::recipe_files
