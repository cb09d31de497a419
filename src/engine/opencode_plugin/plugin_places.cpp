#include "engine/opencode_plugin/plugin_places.hpp"

#include "config/dirs.hpp"
#include "engine/opencode_plugin/plugin_entry.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"

namespace tesmari::engine::opencode_plugin {
namespace fs = std::filesystem;

std::optional<fs::path> opencode_config_path() {
  auto folder = platform::roaming_app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / "opencode" / "opencode.json";
}

std::vector<fs::path> plugin_source_dirs(const fs::path& install_dir,
                                         const std::optional<fs::path>& executable,
                                         const std::optional<fs::path>& home) {
  std::vector<fs::path> dirs{install_dir};
  if (executable && executable->has_parent_path()) {
    // The parent is resolved, not the plug-in folder itself: an entry must end in the
    // package name to be recognised as ours, whatever a link there points to.
    std::error_code ec;
    const fs::path parent = platform::canonical(executable->parent_path() / "..", ec);
    if (!ec) dirs.push_back(parent / kPackageName);
  }
  if (home) dirs.push_back(*home / "Projects" / kPackageName);
  return dirs;
}

PluginPlaces plugin_places() {
  return PluginPlaces{
      .config_file = opencode_config_path(),
      .source_dirs = plugin_source_dirs(platform::opencode_plugin_install_dir(),
                                        platform::current_executable(), config::home_dir()),
  };
}

}  // namespace tesmari::engine::opencode_plugin
