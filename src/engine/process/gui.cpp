#include "engine/process/gui.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "util/console.hpp"
#include "util/path_text.hpp"

namespace tesmari::engine::process {
namespace fs = std::filesystem;

std::vector<fs::path> gui_candidates(const fs::path& install_dir,
                                     const std::optional<fs::path>& executable) {
  std::vector<fs::path> folders{install_dir};
  if (executable && executable->has_parent_path())
    folders.push_back(executable->parent_path() / "gui");
  std::vector<fs::path> candidates;
  for (const fs::path& folder : folders) {
    for (const char* name : {"tesmari", "tesmari_gui"}) {
      candidates.push_back(
          folder / util::utf8_path(fmt::format("{}{}", name, platform::executable_suffix())));
    }
  }
  return candidates;
}

std::expected<void, std::string> launch_first_gui(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (!fs::exists(platform::status(candidate, ec))) continue;
    auto started = platform::spawn_detached(candidate);
    if (started) return {};
    if (started.error().kind == platform::SpawnErrorKind::NotFound) {
      return std::unexpected(std::string("Failed to launch GUI"));
    }
    return std::unexpected(fmt::format("Failed to launch GUI: {}", started.error().message));
  }
  return std::unexpected(std::string("GUI not found. Is the GUI installed?"));
}

int launch_gui() {
  auto launched =
      launch_first_gui(gui_candidates(platform::gui_install_dir(), platform::current_executable()));
  if (launched) return 0;
  util::print_flushed(stderr, "{}\n", launched.error());
  return 1;
}

}  // namespace tesmari::engine::process
