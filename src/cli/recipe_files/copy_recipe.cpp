#include "cli/recipe_files/copy_recipe.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/recipe_files/recipe_file_name.hpp"
#include "engine/recipe_store.hpp"
#include "platform/file_system.hpp"
#include "util/atomic_file.hpp"
#include "util/path_text.hpp"
#include "util/text_file.hpp"

namespace tesmari::cli::recipe_files {

namespace fs = std::filesystem;

namespace {

// Copies the bytes and permissions of `source` to `target` through a temporary file, so
// that a copy that fails half way leaves nothing at the target. Without an overwrite
// option the target is only ever created, so a file that appeared since the caller's
// check makes the copy fail instead of being replaced.
std::error_code copy_to_new_file(const fs::path& source, const fs::path& target) {
  const auto bytes = util::read_file_bytes(source);
  if (!bytes) return bytes.error();
  std::error_code error;
  const fs::perms permissions = platform::status(source, error).permissions();
  if (error) return error;
  auto file = util::AtomicFile::create(target);
  if (!file) return file.error();
  if (auto written = file->write(*bytes)) return written;
  if (auto kept = file->set_permissions(permissions)) return kept;
  return file->commit_new();
}

}  // namespace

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
  if (platform::symlink_status(target, error).type() != fs::file_type::not_found && !error) {
    console.write_err(fmt::format("Error: recipe '{}' already exists at {}\n", destination,
                                  util::path_text(target)));
    return 1;
  }
  if (const std::error_code copied = copy_to_new_file(recipe->path, target)) {
    console.write_err(fmt::format("Error copying: {}\n", copied.message()));
    return 1;
  }
  console.write_out(
      fmt::format("Copied {} -> {}\n", util::path_text(recipe->path), util::path_text(target)));
  return 0;
}

}  // namespace tesmari::cli::recipe_files
