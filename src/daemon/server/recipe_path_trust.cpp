#include "daemon/server/recipe_path_trust.hpp"

#include <algorithm>
#include <system_error>

#include "platform/file_system.hpp"

namespace tesmari::daemon::server {

namespace {

// The path with links, "." and ".." resolved as far as it exists; a trailing separator
// dropped. Empty when it cannot be resolved.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path result = platform::weakly_canonical(path, error);
  if (error) return {};
  if (!result.has_filename()) result = result.parent_path();
  return result;
}

}  // namespace

RecipePathTrust recipe_path_trust(const net::Peer& peer) {
  return peer.loopback ? RecipePathTrust::AnyFile : RecipePathTrust::RecipeDirsOnly;
}

bool inside_recipe_dirs(const std::filesystem::path& path,
                        const std::vector<config::RecipeDir>& dirs) {
  const std::filesystem::path file = resolved(path);
  if (file.empty()) return false;
  return std::ranges::any_of(dirs, [&](const config::RecipeDir& dir) {
    const std::filesystem::path root = resolved(dir.path);
    if (root.empty()) return false;
    const auto [root_end, file_rest] =
        std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return root_end == root.end() && file_rest != file.end();
  });
}

}  // namespace tesmari::daemon::server
