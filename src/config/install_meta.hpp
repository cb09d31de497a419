#pragma once
// "install.toml": the directories that a service installation recorded for the service
// to use, and their application to the process environment at service start.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesmari::config {

// Every value a TOML string, taken verbatim.
struct WindowsInstallMeta {
  std::string home;        // required
  std::string config_dir;  // required
  std::optional<std::string> appdata;
  std::optional<std::string> local_appdata;
  // Directories put in front of PATH, in PATH's own syntax.
  std::optional<std::string> path_prepend;
  friend bool operator==(const WindowsInstallMeta&, const WindowsInstallMeta&) = default;
};

// Reads the text of "install.toml"; fails with the report of the first fault.
std::expected<WindowsInstallMeta, std::string> parse_install_meta(std::string_view text);

// Applies platform::system_dir() / "install.toml" to the environment: HOME, USERPROFILE,
// TESMARI_CONFIG_DIR, APPDATA and LOCALAPPDATA when given, HF_HOME (home/.cache/
// huggingface) only when it is not set at all, and path_prepend in front of PATH when it
// is not blank. A missing, unreadable or invalid file changes nothing and says nothing.
//
// Changes the process environment: call only while no other thread runs.
void apply_install_meta();

// apply_install_meta with the file given.
void apply_install_meta_from(const std::filesystem::path& file);

}  // namespace tesmari::config
