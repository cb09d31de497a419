/*
 * Exercises atomic file replacement in a fresh temporary directory, looking afterwards at the
 * target's content or kind and at how many entries the directory holds. The count is what exposes
 * a leftover temporary, since the target alone would look right either way. write_file_atomically
 * does the whole job in one call and returns an error that is false on success. AtomicFile splits
 * it into create, write and a commit, so a test can stop or interfere between the steps.
 */
#include "util/atomic_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tesmari::util {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

// Counts direct children only: a subdirectory is one entry, whatever it holds. The empty braces
// stand for the end iterator.
std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(AtomicFile, CommitReplacesTheTargetWhole) {
  TempDir dir;
  const fs::path target = dir.write("config.toml", "old");
  // Owner-only permissions differ from the usual mode of a new file, so the later check shows that
  // they were carried over from the old target.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(write_file_atomically(target, "new text"));
  EXPECT_EQ(read_file(target), "new text");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, CreatesAMissingTarget) {
  TempDir dir;
  ASSERT_FALSE(write_file_atomically(dir / "new.json", "{}"));
  EXPECT_EQ(read_file(dir / "new.json"), "{}");
}

TEST(AtomicFile, DroppedWithoutCommitLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  const fs::path target = dir.write("config.toml", "old");
  {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_FALSE(file->write("half"));
    // The target and the temporary beside it; the end of this scope destroys the uncommitted file,
    // which must remove the latter.
    EXPECT_EQ(entries_in(dir.path()), 2u);
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, ReplacesTheFileBehindASymbolicLink) {
  TempDir dir;
  const fs::path real = dir.write("dotfiles/config.toml", "old");
  const fs::path link = dir / "config.toml";
  fs::create_symlink(real, link);
  ASSERT_FALSE(write_file_atomically(link, "new"));
  // Renaming onto the link itself would leave a regular file here and the old text in the linked
  // file.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
}

TEST(AtomicFile, FailedCommitKeepsTheTargetAndRemovesTheTemporary) {
  TempDir dir;
  // A file cannot be renamed over a directory, which makes the commit fail.
  const fs::path target = dir.make_dir("config.toml");
  EXPECT_TRUE(write_file_atomically(target, "text"));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, CommitNewCreatesOnlyWhereNothingIs) {
  TempDir dir;
  {
    auto file = AtomicFile::create(dir / "new.toml");
    ASSERT_TRUE(file);
    ASSERT_FALSE(file->write("text"));
    ASSERT_FALSE(file->set_permissions(fs::perms::owner_read | fs::perms::owner_write));
    ASSERT_FALSE(file->commit_new());
  }
  EXPECT_EQ(read_file(dir / "new.toml"), "text");
  EXPECT_EQ(fs::status(dir / "new.toml").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // Entries that appear once the file is open: a file and a dangling link both stay.
  fs::create_symlink("nowhere", dir / "link.toml");
  for (const char* name : {"new.toml", "link.toml"}) {
    SCOPED_TRACE(name);
    auto file = AtomicFile::create(dir / "raced.toml");
    ASSERT_TRUE(file);
    ASSERT_FALSE(file->write("late"));
    // The entry arrives after create has succeeded, so only commit_new can notice it. For the
    // dangling link, an existence check that follows links would find nothing there.
    fs::rename(dir / name, dir / "raced.toml");
    EXPECT_TRUE(file->commit_new() == std::errc::file_exists);
    fs::rename(dir / "raced.toml", dir / name);
  }
  EXPECT_EQ(read_file(dir / "new.toml"), "text");
  EXPECT_TRUE(fs::is_symlink(dir / "link.toml"));
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

TEST(AtomicFile, FailsWithoutTheTargetDirectory) {
  TempDir dir;
  EXPECT_FALSE(AtomicFile::create(dir / "missing" / "file"));
}

}  // namespace
}  // namespace tesmari::util
