/*
 * Rewrites model paths purely as text, with canonical_model_path building on expand_tilde.
 */
#include "engine/recipe/model_path.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "config/dirs.hpp"
#include "util/path_text.hpp"

namespace tesmari::engine::recipe {
namespace fs = std::filesystem;

std::string expand_tilde(std::string_view text) {
  const bool home_relative = text == "~" || text.starts_with("~/") || text.starts_with("~\\");
  if (!home_relative) return std::string(text);
  const auto home = config::home_dir();
  if (!home) return std::string(text);
  // Dropping one character keeps the separator, and leaves nothing to append for "~" alone.
  return util::path_text(*home).append(text.substr(1));
}

std::string canonical_model_path(std::string_view model) {
  std::string text = expand_tilde(model);
  // Done on every platform, as "\" is an ordinary file name character on POSIX.
  std::replace(text.begin(), text.end(), '\\', '/');
  const fs::path path = util::utf8_path(text);
  std::vector<fs::path> components;
  // The root is kept out of the loop, so ".." cannot remove it: "/a/../../b" becomes "/b".
  for (const fs::path& component : path.relative_path()) {
    // A trailing separator yields an empty component, so "m/" equals "m".
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }
  fs::path canonical = path.root_path();
  for (const fs::path& component : components) canonical /= component;
  return util::path_text(canonical);
}

}  // namespace tesmari::engine::recipe
