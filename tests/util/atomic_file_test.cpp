#include "util/atomic_file.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_paths.hpp"

namespace tesmari::util {
namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WriteFileAtomically, ReplacesTheContentAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "file.json";
  { std::ofstream(target) << "old content that is longer"; }
  ASSERT_TRUE(write_file_atomically(target, "new").has_value());
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomically, FailsWithoutTouchingAFolderInTheWay) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "taken";
  fs::create_directories(target / "inside");
  EXPECT_FALSE(write_file_atomically(target, "text").has_value());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "file", "text").has_value());
}

}  // namespace
}  // namespace tesmari::util
