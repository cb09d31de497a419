#include "cli/recipe_files/copy_recipe.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/recipe_files/recipe_file_name.hpp"
#include "engine/recipe_store.hpp"
#include "util/path_text.hpp"

namespace tesmari::cli::recipe_files {

namespace fs = std::filesystem;

int copy_recipe(std::string_view source, std::string_view destination, Console& console) {
  if (const auto error = recipe_name_error(destination)) {
    console.write_err(*error);
    return 1;
  }
  const auto recipe = engine::recipe_store::resolve(source);
  if (!recipe) {
    console.write_err(fmt::format("Error: {}\n", engine::recipe::fmt_engine_error(recipe.error())));
    return 1;
  }
  fs::path folder = recipe->path.parent_path();
  if (folder.empty()) folder = ".";
  const fs::path target = folder / util::utf8_path(fmt::format("{}.toml", destination));
  std::error_code error;
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found && !error) {
    console.write_err(fmt::format("Error: recipe '{}' already exists at {}\n", destination,
                                  util::path_text(target)));
    return 1;
  }
  // Without an overwrite option the target is created exclusively, so a file that
  // appeared since the check above makes the copy fail instead of being replaced.
  fs::copy_file(recipe->path, target, fs::copy_options::none, error);
  if (error) {
    console.write_err(fmt::format("Error copying: {}\n", error.message()));
    return 1;
  }
  console.write_out(
      fmt::format("Copied {} -> {}\n", util::path_text(recipe->path), util::path_text(target)));
  return 0;
}

}  // namespace tesmari::cli::recipe_files
