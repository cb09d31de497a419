#include "platform/new_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tesmari::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

TEST(NewFile, WritesAFileThatWasNotThere) {
  TempDir dir;
  auto file = create_new_file(dir / "new.tmp");
  ASSERT_TRUE(file);
  ASSERT_FALSE(file->write_all("some "));
  ASSERT_FALSE(file->write_all("text"));
  ASSERT_FALSE(file->set_permissions(fs::perms::owner_read));
  ASSERT_FALSE(file->sync());
  ASSERT_FALSE(file->close());
  EXPECT_EQ(read_file(dir / "new.tmp"), "some text");
  EXPECT_EQ(fs::status(dir / "new.tmp").permissions(), fs::perms::owner_read);
  EXPECT_TRUE(file->write_all("late") == std::errc::bad_file_descriptor);
  EXPECT_TRUE(file->close() == std::errc::bad_file_descriptor);
}

TEST(NewFile, NeverTakesAnEntryAtItsName) {
  TempDir dir;
  dir.write("file.tmp", "kept");
  dir.make_dir("folder.tmp");
  fs::create_symlink(dir / "target.toml", dir / "dangling.tmp");
  fs::create_symlink(dir / "file.tmp", dir / "link.tmp");
  for (const char* name : {"file.tmp", "folder.tmp", "dangling.tmp", "link.tmp"}) {
    SCOPED_TRACE(name);
    const auto file = create_new_file(dir / name);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error() == std::errc::file_exists) << file.error().message();
  }
  EXPECT_EQ(read_file(dir / "file.tmp"), "kept");
  EXPECT_FALSE(fs::exists(dir / "target.toml"));
  EXPECT_FALSE(create_new_file(dir / "missing" / "new.tmp"));
}

}  // namespace
}  // namespace tesmari::platform
