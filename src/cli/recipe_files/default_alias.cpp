/*
 * Points the "default" alias at a recipe by copying that recipe's file over the alias file. A
 * query is first resolved through the recipe store and refused if it leads to the alias; the
 * setter then does the copy and prints the usage text. The setter takes a resolved recipe and does
 * not repeat the alias check, so its callers must have ruled that case out.
 */
#include "cli/recipe_files/default_alias.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "config/daemon_config.hpp"
#include "config/dirs.hpp"
#include "engine/recipe_store.hpp"
#include "platform/file_system.hpp"
#include "util/atomic_file.hpp"
#include "util/path_text.hpp"
#include "util/text_file.hpp"

namespace tesmari::cli::recipe_files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAliasRefusal =
    "\"default\" is the alias, not a source recipe. Pass a recipe name, or run `tesmari "
    "pick` for the TUI.\n";

// A link at the alias path goes first, so that the rename replaces the link and not the
// recipe it points to.
std::error_code remove_link(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = platform::symlink_status(path, error);
  // A missing alias is the normal first-time case and counts as success, even if the status call
  // also set an error.
  if (error) return status.type() == fs::file_type::not_found ? std::error_code() : error;
  if (status.type() == fs::file_type::symlink) platform::remove(path, error);
  return error;
}

std::error_code copy_over(const fs::path& source, const fs::path& alias) {
  // The whole source is read before the alias path is touched, so an unreadable recipe leaves an
  // existing alias or link in place.
  const auto bytes = util::read_file_bytes(source);
  if (!bytes) return bytes.error();
  // A directory in the alias's place is refused before anything is written.
  std::error_code error;
  // The link itself is examined, so a link to a directory is not refused here but replaced like
  // other links. A status error is left to remove_link, which asks again and returns it.
  if (fs::is_directory(platform::symlink_status(alias, error))) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  if (const std::error_code removed = remove_link(alias)) return removed;
  return util::write_file_atomically(alias, *bytes);
}

}  // namespace

int pick_default(std::string_view query, Console& console) {
  if (query == kAliasName) {
    console.write_err(kAliasRefusal);
    return 1;
  }
  const auto recipe = engine::recipe_store::resolve(query);
  if (!recipe) {
    console.write_err(fmt::format("Error: {}\n", engine::recipe::fmt_engine_error(recipe.error())));
    return 1;
  }
  // A query other than the literal name may still resolve to the alias, which would then be copied
  // onto itself.
  if (recipe->name == kAliasName) {
    console.write_err(kAliasRefusal);
    return 1;
  }
  return set_default_alias(*recipe, console);
}

int set_default_alias(const engine::recipe::Recipe& recipe, Console& console) {
  const fs::path alias = config::user_recipes_dir() / fmt::format("{}.toml", kAliasName);
  if (const std::error_code error = copy_over(recipe.path, alias)) {
    console.write_err(
        fmt::format("Error writing {}: {}\n", util::path_text(alias), error.message()));
    return 1;
  }
  // Doubled braces are fmt's escape for single ones, so the sample body prints as ordinary JSON;
  // the three plain pairs take the recipe name, its model and the daemon address.
  console.write_out(
      fmt::format("default \u2192 {}  ({})\n"
                  "\n"
                  "Clients can now use model ID \"default\", e.g.:\n"
                  "  curl {}/v1/chat/completions \\\n"
                  "    -H 'Content-Type: application/json' \\\n"
                  "    -d '{{\"model\":\"default\", "
                  "\"messages\":[{{\"role\":\"user\",\"content\":\"hi\"}}]}}'\n",
                  recipe.name, recipe.model, config::daemon_url()));
  return 0;
}

}  // namespace tesmari::cli::recipe_files
