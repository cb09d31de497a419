#pragma once
// Which recipe files a client may have loaded. The daemon listens on every interface, and
// a recipe is a program to run with the arguments it holds: a client on another machine
// may only load recipes from the recipe directories; a client on this machine may load any
// file it names. (Saving recipes is for a client on this machine only:
// this_machine_only.hpp.)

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

// Whether `path` lies inside one of `dirs`, both taken with symbolic links, "." and ".."
// resolved (relative ones against the working directory), so that neither a link nor
// ".." leads out of a directory.
bool inside_recipe_dirs(const std::filesystem::path& path,
                        const std::vector<config::RecipeDir>& dirs);

}  // namespace tesmari::daemon::server
