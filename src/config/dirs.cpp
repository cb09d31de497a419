#include "config/dirs.hpp"

#include <algorithm>

#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "util/env.hpp"
#include "util/path_text.hpp"

namespace tesmari::config {
namespace fs = std::filesystem;
namespace {

constexpr const char* kRecipesFolder = "recipes";
constexpr const char* kConfigDirVariable = "TESMARI_CONFIG_DIR";

bool known_folders_resolve() {
  return platform::profile_dir() && platform::roaming_app_data_dir() &&
         platform::local_app_data_dir();
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(platform::status(path, ec));
}

}  // namespace

std::optional<fs::path> config_dir() {
  if (auto dir = util::env_non_blank(kConfigDirVariable)) return util::utf8_path(*dir);
  if (!known_folders_resolve()) return std::nullopt;
  return *platform::roaming_app_data_dir() / "tesmari";
}

std::optional<fs::path> home_dir() {
  if (auto home = util::env_non_blank("HOME")) return util::utf8_path(*home);
  if (auto profile = util::env_non_blank("USERPROFILE")) return util::utf8_path(*profile);
  if (!known_folders_resolve()) return std::nullopt;
  return platform::profile_dir();
}

std::vector<RecipeDir> recipe_dirs() {
  std::vector<RecipeDir> dirs;
  for (RecipeDir& candidate : recipe_dir_candidates()) {
    if (candidate.user) {
      std::error_code failed;
      platform::create_directories(candidate.path, failed);
      // Without a failure the folder exists; asked again only then (one look less per call).
      if (failed && !entry_exists(candidate.path)) continue;
    } else if (!entry_exists(candidate.path)) {
      continue;
    }
    push_recipe_dir(dirs, std::move(candidate.path), candidate.user);
  }
  return dirs;
}

std::vector<RecipeDir> recipe_dir_candidates() {
  std::vector<RecipeDir> candidates{{kRecipesFolder, false},
                                    {platform::system_dir() / kRecipesFolder, false}};
  if (const auto config = config_dir()) candidates.push_back({*config / kRecipesFolder, true});
  return candidates;
}

RecipeDirInputs RecipeDirInputs::now() {
  RecipeDirInputs inputs;
  inputs.environment_ = platform::record_environment();
  std::optional<std::vector<const char*>> variables = platform::folder_variables();
  inputs.complete_ = variables.has_value();
  if (!variables) return inputs;
  variables->push_back(kConfigDirVariable);
  for (const char* name : *variables) inputs.texts_.emplace_back(name, platform::get_env(name));
  // Texts read while the environment changed may not match the record: then only the
  // texts count.
  if (!platform::environment_unchanged(inputs.environment_)) inputs.environment_ = {};
  return inputs;
}

bool RecipeDirInputs::unchanged() const {
  if (!complete_) return false;
  if (platform::environment_unchanged(environment_)) return true;
  return std::ranges::all_of(
      texts_, [](const auto& text) { return platform::env_equals(text.first, text.second); });
}

void push_recipe_dir(std::vector<RecipeDir>& dirs, fs::path path, bool user) {
  const bool listed =
      std::any_of(dirs.begin(), dirs.end(), [&](const RecipeDir& dir) { return dir.path == path; });
  if (!listed) dirs.push_back(RecipeDir{std::move(path), user});
}

fs::path user_recipes_dir() {
  if (const auto config = config_dir()) {
    fs::path user = *config / kRecipesFolder;
    std::error_code ec;
    platform::create_directories(user, ec);
    if (!ec) return user;
  }
  return kRecipesFolder;
}

}  // namespace tesmari::config
