#include "engine/process/gui.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/asio_helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace tesmari::engine::process {
namespace {
namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

std::expected<void, std::string> launch(Paths candidates) {
  boost::asio::io_context context;
  return test_support::run_awaitable(context, launch_first_gui(std::move(candidates)));
}

TEST(GuiCandidates, LooksInTheInstallFolderThenBesideTheExecutable) {
  EXPECT_EQ(gui_candidates("/opt/tesmari/gui", fs::path("/usr/local/bin/tesmari")),
            (Paths{"/opt/tesmari/gui/tesmari", "/opt/tesmari/gui/tesmari_gui",
                   "/usr/local/bin/gui/tesmari", "/usr/local/bin/gui/tesmari_gui"}));
  EXPECT_EQ(gui_candidates("/opt/tesmari/gui", std::nullopt),
            (Paths{"/opt/tesmari/gui/tesmari", "/opt/tesmari/gui/tesmari_gui"}));
}

TEST(LaunchFirstGui, StartsTheFirstThatExistsAndStopsAtOneThatCannotRun) {
  test_support::TempDir dir;
  const fs::path marker = dir.path() / "started";
  const fs::path gui = dir.path() / "tesmari_gui";
  {
    std::ofstream script(gui);
    script << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  }
  fs::permissions(gui, fs::perms::owner_all);

  EXPECT_EQ(launch({dir.path() / "tesmari", dir.path() / "missing"}).error(),
            "GUI not found. Is the GUI installed?");

  ASSERT_TRUE(launch({dir.path() / "tesmari", gui}).has_value());
  for (int i = 0; i < 500 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));

  // A folder at the first place counts as found; its start error ends the search.
  fs::remove(marker);
  fs::create_directory(dir.path() / "tesmari");
  EXPECT_EQ(launch({dir.path() / "tesmari", gui}).error(),
            "Failed to launch GUI: Permission denied");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace tesmari::engine::process
