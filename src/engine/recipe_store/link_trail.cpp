#include "engine/recipe_store/link_trail.hpp"

#include <cstddef>
#include <deque>
#include <system_error>

namespace tesmari::engine::recipe_store {
namespace fs = std::filesystem;
namespace {

// The most links followed for one path, as Linux's own limit (ELOOP past it).
constexpr std::size_t kMostLinks = 40;

}  // namespace

std::vector<fs::path> LinkTrail::entries() const {
  std::vector<fs::path> all = links;
  all.push_back(resolved);
  return all;
}

LinkTrail follow_links(const fs::path& path) {
  return follow_links(path.root_path(), path.relative_path());
}

LinkTrail follow_links(const fs::path& resolved_dir, const fs::path& relative) {
  LinkTrail trail;
  fs::path reached = resolved_dir;
  std::deque<fs::path> ahead(relative.begin(), relative.end());
  while (!ahead.empty()) {
    const fs::path part = std::move(ahead.front());
    ahead.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      reached = reached.parent_path();
      continue;
    }
    fs::path next = reached / part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(next, ec);
    if (ec || !fs::exists(status)) {
      reached = std::move(next);
      break;
    }
    if (!fs::is_symlink(status)) {
      reached = std::move(next);
      continue;
    }
    const fs::path target = fs::read_symlink(next, ec);
    if (ec || trail.links.size() == kMostLinks) {
      reached = std::move(next);
      break;
    }
    trail.links.push_back(std::move(next));
    const fs::path target_relative = target.relative_path();
    ahead.insert(ahead.begin(), target_relative.begin(), target_relative.end());
    if (target.has_root_path()) reached = target.root_path();
  }
  for (const fs::path& part : ahead) reached /= part;
  trail.resolved = reached.lexically_normal();
  return trail;
}

}  // namespace tesmari::engine::recipe_store
