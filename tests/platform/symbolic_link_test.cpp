/*
 * Checks link_target against real entries in a temporary directory. Its result has three outcomes:
 * a target for a link, an empty optional for an entry that is no link, and an error code when the
 * entry cannot be reached.
 */
#include "platform/symbolic_link.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tesmari::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(LinkTarget, NamesTheTargetAsTheLinkHoldsItWithoutFollowingIt) {
  TempDir dir;
  dir.write("real/f.toml", "x");
  fs::create_directory_symlink(dir / "real", dir / "absolute");
  fs::create_directory_symlink("real", dir / "relative");
  fs::create_symlink("../real/f.toml", dir.make_dir("sub") / "up");
  // Neither this target nor that of the link to itself can be resolved, so an implementation that
  // followed links would fail on both.
  fs::create_symlink("missing/x", dir / "dangling");
  fs::create_symlink("self", dir / "self");
  // Longer than any first guess of a buffer.
  const std::string long_target(3000, 'n');
  fs::create_symlink(long_target, dir / "long");
  struct Case {
    fs::path entry;
    fs::path target;
  };
  // A relative target is expected just as it was written, not joined to the link's directory.
  const Case cases[] = {
      {dir / "absolute", dir / "real"},
      {dir / "relative", "real"},
      {dir / "sub/up", "../real/f.toml"},
      {dir / "dangling", "missing/x"},
      {dir / "self", "self"},
      {dir / "long", long_target},
  };
  for (const Case& c : cases) {
    const auto target = link_target(c.entry);
    ASSERT_TRUE(target) << c.entry << ": " << target.error().message();
    EXPECT_EQ(*target, c.target) << c.entry;
  }
}

TEST(LinkTarget, SaysNoLinkOfOtherEntriesAndFailsWhereThereIsNone) {
  TempDir dir;
  dir.write("real/f.toml", "x");
  fs::create_directory_symlink("real", dir / "link");
  // In the last entry the link is a parent directory: it is followed on the way, and the file at
  // the end is no link.
  for (const fs::path& entry : {dir / "real", dir / "real/f.toml", dir / "link/f.toml"}) {
    const auto target = link_target(entry);
    ASSERT_TRUE(target) << entry << ": " << target.error().message();
    EXPECT_EQ(*target, std::nullopt) << entry;
  }
  EXPECT_EQ(link_target(dir / "missing").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
  // Here a regular file stands where a directory is needed, which is a different error from a
  // missing name.
  EXPECT_EQ(link_target(dir / "real/f.toml/x").error(),
            std::make_error_code(std::errc::not_a_directory));
}

}  // namespace
}  // namespace tesmari::platform
