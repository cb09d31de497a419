#include "platform/folder_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tesmari::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> listed;
  for (const FolderEntry& entry : entries) listed.push_back(entry.name.string());
  std::ranges::sort(listed);
  return listed;
}

TEST(ListFolder, ListsEveryEntryByNameWithItsTime) {
  TempDir dir;
  dir.write("list/a.toml", "a");
  dir.write("list/.hidden", "");
  dir.make_dir("list/sub");
  fs::create_symlink("a.toml", dir / "list/link.toml");
  const auto written = fs::file_time_type::clock::now() - std::chrono::hours(3);
  fs::last_write_time(dir / "list/a.toml", written);

  const auto entries = list_folder(dir / "list");
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(names(*entries), (std::vector<std::string>{".hidden", "a.toml", "link.toml", "sub"}));
  for (const FolderEntry& entry : *entries) {
    if (entry.name == "a.toml" || entry.name == "link.toml") {
      EXPECT_EQ(entry.last_write_time, written) << entry.name;
    }
  }
  EXPECT_EQ(list_folder(dir.make_dir("empty")).value().size(), 0u);
}

TEST(ListFolder, ListsAFolderWithALongPathAndRefusesWhatIsNoFolder) {
  TempDir dir;
  fs::path folder = dir.path();
  while (folder.native().size() <= 300) folder /= std::string(60, 'd');
  fs::create_directories(folder);
  std::ofstream(folder / "r.toml") << "x";
  const auto entries = list_folder(folder);
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(names(*entries), std::vector<std::string>{"r.toml"});

  EXPECT_EQ(list_folder(dir / "missing").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(list_folder(folder / "r.toml").error(),
            std::make_error_code(std::errc::not_a_directory));
}

}  // namespace
}  // namespace tesmari::platform
