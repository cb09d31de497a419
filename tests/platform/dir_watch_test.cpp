#include "platform/dir_watch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tesmari::platform {
namespace {

using test_support::TempDir;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// The names of the changes, once each.
std::set<std::string> names(const std::vector<DirWatch::Change>& changes) {
  std::set<std::string> out;
  for (const DirWatch::Change& change : changes) out.insert(change.name);
  return out;
}

TEST(DirWatch, NamesEveryChangeQueuedBeforeTheCallThatMadeItReturned) {
  TempDir dir;
  const auto watch = make_dir_watch();
  ASSERT_TRUE(watch);
  const auto id = watch->add(dir.path());
  ASSERT_TRUE(id);
  EXPECT_THAT(watch->take_changes(), IsEmpty());

  dir.write("a.toml", "x");
  dir.write("b.toml", "y");
  EXPECT_THAT(names(watch->take_changes()), UnorderedElementsAre("a.toml", "b.toml"));
  EXPECT_THAT(watch->take_changes(), IsEmpty());

  fs::rename(dir / "a.toml", dir / "c.toml");
  fs::remove(dir / "b.toml");
  fs::permissions(dir / "c.toml", fs::perms::owner_read);
  const auto changes = watch->take_changes();
  EXPECT_THAT(names(changes), UnorderedElementsAre("a.toml", "b.toml", "c.toml"));
  for (const auto& change : changes) EXPECT_EQ(change.watch, id);
}

TEST(DirWatch, TellsWhetherAChangeIsQueuedWithoutTakingIt) {
  TempDir dir;
  const auto watch = make_dir_watch();
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->add(dir.path()));
  EXPECT_FALSE(watch->may_have_changes());
  dir.write("a.toml", "x");
  EXPECT_TRUE(watch->may_have_changes());
  EXPECT_TRUE(watch->may_have_changes());
  EXPECT_THAT(names(watch->take_changes()), UnorderedElementsAre("a.toml"));
  EXPECT_FALSE(watch->may_have_changes());
}

TEST(DirWatch, OneDirectoryUnderTwoNamesIsOneWatchUntilBothAreRemoved) {
  TempDir dir;
  const fs::path watched = dir.make_dir("recipes");
  fs::create_directory_symlink(watched, dir / "link");
  const auto watch = make_dir_watch();
  const auto first = watch->add(watched);
  const auto second = watch->add(dir / "link");
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  watch->remove(*first);
  dir.write("recipes/a.toml", "x");
  EXPECT_THAT(names(watch->take_changes()), UnorderedElementsAre("a.toml"));
  watch->remove(*second);
  dir.write("recipes/b.toml", "x");
  // The removal itself may be reported as the end of the watch; no entry is.
  for (const auto& change : watch->take_changes()) EXPECT_EQ(change.name, "");
}

TEST(DirWatch, AnotherDirectoryAtAWatchedPathIsAnotherWatch) {
  TempDir dir;
  const fs::path watched = dir.make_dir("recipes");
  fs::create_directory_symlink(dir.make_dir("a"), dir / "link");
  const auto watch = make_dir_watch();
  const auto first = watch->add(watched);
  const auto through_link = watch->add(dir / "link");
  ASSERT_TRUE(first && through_link);

  fs::rename(watched, dir / "old");
  fs::create_directory(watched);
  const auto second = watch->add(watched);
  EXPECT_TRUE(second && second != first);
  EXPECT_EQ(watch->add(dir / "old"), first);
  fs::remove(dir / "link");
  fs::create_directory_symlink(dir.make_dir("b"), dir / "link");
  const auto repointed = watch->add(dir / "link");
  EXPECT_TRUE(repointed && repointed != through_link);
}

TEST(DirWatch, ReportsTheEndOfAWatchWhenItsDirectoryGoes) {
  TempDir dir;
  const fs::path watched = dir.make_dir("gone");
  const auto watch = make_dir_watch();
  const auto id = watch->add(watched);
  fs::remove(watched);
  const auto changes = watch->take_changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_TRUE(std::ranges::any_of(changes, [&](const DirWatch::Change& change) {
    return change.watch == id && change.watch_ended;
  }));
}

TEST(DirWatch, CannotWatchWhatIsNoDirectory) {
  TempDir dir;
  const auto watch = make_dir_watch();
  EXPECT_FALSE(watch->add(dir / "missing"));
  EXPECT_FALSE(watch->add(dir.write("file", "x")));
}

}  // namespace
}  // namespace tesmari::platform
