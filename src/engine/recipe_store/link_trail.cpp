#include "engine/recipe_store/link_trail.hpp"

#include <cstddef>
#include <deque>

#include "platform/symbolic_link.hpp"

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
    const auto looked = platform::link_target(next);
    // A missing entry, a link whose target cannot be read and a link past the limit end
    // the walk.
    if (!looked || (looked->has_value() && trail.links.size() == kMostLinks)) {
      reached = std::move(next);
      break;
    }
    if (!looked->has_value()) {
      reached = std::move(next);
      continue;
    }
    const fs::path& target = **looked;
    trail.links.push_back(std::move(next));
    const fs::path target_relative = target.relative_path();
    ahead.insert(ahead.begin(), target_relative.begin(), target_relative.end());
    // An absolute target starts from its root; one with a root directory but no drive (a
    // Windows target such as \dir) stays on the drive reached so far.
    if (target.has_root_name()) {
      reached = target.root_path();
    } else if (target.has_root_directory()) {
      reached = reached.root_name() / target.root_directory();
    }
  }
  for (const fs::path& part : ahead) reached /= part;
  trail.resolved = reached.lexically_normal();
  return trail;
}

}  // namespace tesmari::engine::recipe_store
