#pragma once
// Where the system's files live: the user configuration directory, the home directory,
// the recipe directories in search order and the directory new recipes go to.
//
// Every call reads the environment and the file system afresh; nothing is cached and
// nothing reports an error (a missing source falls through to the next one).
// Environment values are trimmed of white space; a blank or non-UTF-8 value counts as
// unset.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace tesmari::config {

// One recipe directory of the search list.
struct RecipeDir {
  // Exactly as composed; the working directory's entry is the relative "recipes".
  std::filesystem::path path;
  // True only for the per-user directory under the user configuration directory.
  bool user = false;
  friend bool operator==(const RecipeDir&, const RecipeDir&) = default;
};

// TESMARI_CONFIG_DIR; else, when the profile, roaming and local application-data
// folders all resolve, the roaming one joined with "tesmari". Does not create it.
std::optional<std::filesystem::path> config_dir();

// HOME, else USERPROFILE, else (when all three known folders resolve) the profile folder.
std::optional<std::filesystem::path> home_dir();

// The recipe directories in search order: "recipes" under the working directory and
// the system one when they exist, then "recipes" under config_dir() (created when
// missing, listed when it exists afterwards). Equal paths are listed once.
std::vector<RecipeDir> recipe_dirs();

// Every directory recipe_dirs() considers, in its order, whether it exists or not. Reads
// only the environment, so that a caller can tell cheaply whether the list may differ.
std::vector<RecipeDir> recipe_dir_candidates();

// The environment texts that recipe_dir_candidates() is computed from, as read at one
// moment, so that a caller that keeps its result can tell cheaply whether it may differ.
class RecipeDirInputs {
 public:
  // Read before the candidates they describe are computed, so that a change in between
  // is taken for one.
  static RecipeDirInputs now();
  // Whether recipe_dir_candidates() is sure to give what it gave when these were read:
  // the candidates follow from the environment alone and every text is as it was.
  // Allocates nothing.
  bool unchanged() const;

 private:
  // The environment when the texts were read: while it stands as it was, so do they.
  platform::EnvironmentRecord environment_;
  // Variable names and their raw texts (nothing: unset).
  std::vector<std::pair<const char*, std::optional<std::string>>> texts_;
  bool complete_ = false;  // whether the candidates follow from texts_ alone
};

// Appends a RecipeDir unless an equal path (same components; a relative path never
// equals an absolute one) is listed already.
void push_recipe_dir(std::vector<RecipeDir>& dirs, std::filesystem::path path, bool user);

// Where new recipes and the "default" alias are written: "recipes" under config_dir(),
// created when missing; the relative "recipes" when there is no configuration directory
// or it cannot be created.
std::filesystem::path user_recipes_dir();

}  // namespace tesmari::config
