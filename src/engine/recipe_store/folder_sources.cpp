#include "engine/recipe_store/folder_sources.hpp"

#include <algorithm>

#include "engine/recipe_store/link_trail.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"

namespace tesmari::engine::recipe_store {
namespace fs = std::filesystem;

FolderSources FolderSources::now() {
  std::error_code ec;
  fs::path working_dir = fs::current_path(ec);
  config::RecipeDirInputs inputs = config::RecipeDirInputs::now();
  return FolderSources{.candidates = config::recipe_dir_candidates(),
                       .working_dir = ec ? fs::path() : std::move(working_dir),
                       .inputs = std::move(inputs)};
}

bool FolderSources::still_current() const {
  return inputs.unchanged() && platform::is_working_dir(working_dir);
}

std::vector<fs::path> FolderSources::deciding_entries() const {
  std::vector<fs::path> entries;
  const auto add = [&](fs::path entry) {
    if (std::ranges::find(entries, entry) == entries.end()) entries.push_back(std::move(entry));
  };
  for (const config::RecipeDir& candidate : candidates) {
    if (candidate.path.is_relative() && working_dir.empty()) continue;
    LinkTrail trail = follow_links(working_dir / candidate.path);
    for (fs::path& link : trail.links) add(std::move(link));
    fs::path entry = std::move(trail.resolved);
    std::error_code ec;
    while (entry.has_relative_path() &&
           !fs::is_directory(platform::status(entry.parent_path(), ec))) {
      entry = entry.parent_path();
    }
    add(std::move(entry));
  }
  return entries;
}

}  // namespace tesmari::engine::recipe_store
