#pragma once
// What a client may do with recipes. The daemon listens on every interface, and a recipe
// is a program to run with the arguments it holds: a client on another machine may only
// load recipes from the recipe directories and may not store recipes; a client on this
// machine may load any file it names and save recipes.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "config/dirs.hpp"
#include "net/request.hpp"

namespace tesmari::daemon::server {

enum class RecipePathTrust : std::uint8_t {
  AnyFile,         // a client on the loopback interface, or the daemon itself
  RecipeDirsOnly,  // a client on another machine
};

RecipePathTrust recipe_path_trust(const net::Peer& peer);

// Whether the client may write recipes (POST "/api/recipes/save"): only one on the
// loopback interface, since a saved recipe chooses the arguments of the next load.
bool may_save_recipes(const net::Peer& peer);

// Whether `path` lies inside one of `dirs`, both taken with symbolic links, "." and ".."
// resolved (relative ones against the working directory), so that neither a link nor
// ".." leads out of a directory.
bool inside_recipe_dirs(const std::filesystem::path& path,
                        const std::vector<config::RecipeDir>& dirs);

}  // namespace tesmari::daemon::server
