#include "engine/opencode_plugin/plugin_entry.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/opencode_plugin/plugin_places.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::engine::opencode_plugin {
namespace {
namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

TEST(PluginEntry, OursOnlyWhenTheLastComponentIsThePackageOrItsVersion) {
  struct Case {
    nlohmann::json element;
    bool ours;
  };
  const Case cases[] = {
      {"opencode-tesmari", true},
      {"opencode-tesmari@1.2.3", true},
      {"@scope/opencode-tesmari@next", true},
      {"file:///home/u/Projects/opencode-tesmari", true},
      {"file:///home/u/Projects/opencode-tesmari/", true},
      {"opencode-tesmari-fork", false},
      {"file:///x/opencode-tesmari-fork", false},
      {"opencode-tesmarix", false},
      {"opencode-tesmari@", false},
      {"my-opencode-tesmari", false},
      {"C:\\plugins\\opencode-tesmari", false},
      {"file:///x/opencode-tesmari/sub", false},
      {"opencode-tesmar", false},
      {"", false},
      {nlohmann::json::array({"opencode-tesmari"}), false},
      {1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plugin_entry(c.element), c.ours) << c.element.dump();
}

TEST(PluginEntry, FindsTheFirstOfOursInArraysOnly) {
  const auto plugins = nlohmann::json::parse(
      R"([1, "opencode-tesmari-fork", "x/opencode-tesmari", "opencode-tesmari"])");
  EXPECT_EQ(find_plugin_entry(plugins), 2u);
  EXPECT_EQ(find_plugin_entry(nlohmann::json::parse(R"(["other"])")), std::nullopt);
  EXPECT_EQ(find_plugin_entry(nlohmann::json::parse(R"({"a": "opencode-tesmari"})")), std::nullopt);
}

TEST(PluginSourceDirs, InstallFolderThenBesideTheExecutableThenProjects) {
  test_support::TempDir dir;
  dir.make_dir("real/bin");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // The links and ".." on the way are resolved; a plug-in folder that is itself a link to
  // a folder of another name keeps its own name.
  fs::create_directory_symlink(dir / "elsewhere", dir / "real" / "opencode-tesmari");
  const fs::path beside = fs::canonical(dir / "real") / "opencode-tesmari";

  EXPECT_EQ(plugin_source_dirs("/opt/p", dir / "link" / "bin" / "tesmari", fs::path("/home/u")),
            (Paths{"/opt/p", beside, "/home/u/Projects/opencode-tesmari"}));
  // An executable folder that does not resolve, no executable, no home: left out.
  EXPECT_EQ(plugin_source_dirs("/opt/p", dir / "gone" / "bin" / "tesmari", std::nullopt),
            Paths{"/opt/p"});
  EXPECT_EQ(plugin_source_dirs("/opt/p", std::nullopt, std::nullopt), Paths{"/opt/p"});
}

TEST(NewPluginEntry, TheFirstFolderHoldingPackageJsonElseTheBareName) {
  test_support::TempDir dir;
  dir.make_dir("empty/opencode-tesmari");
  dir.make_dir("folder-named/opencode-tesmari/package.json");
  dir.write("second/opencode-tesmari/package.json", "{}");
  dir.write("third/opencode-tesmari/package.json", "{}");
  const Paths candidates{dir / "missing/opencode-tesmari", dir / "empty/opencode-tesmari",
                         dir / "folder-named/opencode-tesmari", dir / "second/opencode-tesmari",
                         dir / "third/opencode-tesmari"};

  const std::string entry = new_plugin_entry(candidates);
  EXPECT_EQ(entry, "file://" + (dir / "second/opencode-tesmari").string());
  EXPECT_TRUE(is_plugin_entry(entry));
  EXPECT_EQ(new_plugin_entry({dir / "empty/opencode-tesmari"}), "opencode-tesmari");
  EXPECT_EQ(new_plugin_entry({}), "opencode-tesmari");
}

}  // namespace
}  // namespace tesmari::engine::opencode_plugin
