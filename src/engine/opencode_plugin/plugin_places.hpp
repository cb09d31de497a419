#pragma once
// Where the plug-in operations look: OpenCode's configuration file and the folders that
// may hold the plug-in's source. Kept apart from the operations so that tests can point
// them at folders of their own.

#include <filesystem>
#include <optional>
#include <vector>

namespace tesmari::engine::opencode_plugin {

struct PluginPlaces {
  // "opencode.json"; none when the system names no configuration folder.
  std::optional<std::filesystem::path> config_file;
  // The plug-in's possible source folders, in order of preference.
  std::vector<std::filesystem::path> source_dirs;
};

// "opencode.json" in the folder "opencode" of the user's roaming application-data folder
// (POSIX: $XDG_CONFIG_HOME, else ~/.config), where OpenCode keeps it; none when that
// folder is not known.
std::optional<std::filesystem::path> opencode_config_path();

// The source folders, in order: `install_dir`; "opencode-tesmari" in the canonical
// parent of the folder of `executable` (left out when the executable is not known or
// that parent does not resolve); "Projects/opencode-tesmari" under `home` (left out
// without a home directory). Each ends in the package name, so that an entry naming it
// is recognised as ours.
std::vector<std::filesystem::path> plugin_source_dirs(
    const std::filesystem::path& install_dir,
    const std::optional<std::filesystem::path>& executable,
    const std::optional<std::filesystem::path>& home);

// This process's places: the configuration path above and the source folders from the
// platform's install folder, the running executable and the home directory.
PluginPlaces plugin_places();

}  // namespace tesmari::engine::opencode_plugin
