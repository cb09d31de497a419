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

boost::asio::awaitable<std::expected<void, std::string>> launch_first_gui(
    std::vector<fs::path> candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (!fs::exists(platform::status(candidate, ec))) continue;
    auto started = co_await platform::spawn_detached(candidate);
    if (started) co_return std::expected<void, std::string>{};
    if (started.error().kind == platform::SpawnErrorKind::NotFound) {
      co_return std::unexpected(std::string("Failed to launch GUI"));
    }
    co_return std::unexpected(fmt::format("Failed to launch GUI: {}", started.error().message));
  }
  co_return std::unexpected(std::string("GUI not found. Is the GUI installed?"));
}

boost::asio::awaitable<int> launch_gui() {
  std::vector<fs::path> candidates =
      gui_candidates(platform::gui_install_dir(), platform::current_executable());
  auto launched = co_await launch_first_gui(std::move(candidates));
  if (launched) co_return 0;
  util::print_flushed(stderr, "{}\n", launched.error());
  co_return 1;
}

}  // namespace tesmari::engine::process
