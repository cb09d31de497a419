#include "engine/recipe_store/link_trail.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tesmari::engine::recipe_store {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// real/f.toml and real/sub/, and links to them: absolute, relative, through another link.
class LinkTrailTest : public ::testing::Test {
 protected:
  LinkTrailTest() {
    dir_.write("real/f.toml", "x");
    dir_.make_dir("real/sub");
    fs::create_directory_symlink(root_ / "real", root_ / "abs");
    fs::create_directory_symlink("real", root_ / "rel");
    fs::create_directory_symlink("abs", root_ / "chain");
    fs::create_directory_symlink("real/sub", root_ / "deep");
    fs::create_symlink("chain/f.toml", root_ / "file");
    fs::create_symlink(root_ / "missing" / "x", root_ / "dangling");
    fs::create_symlink("loop", root_ / "loop");
  }

  TempDir dir_;
  const fs::path root_ = fs::canonical(dir_.path());
};

TEST_F(LinkTrailTest, FollowsEveryLinkAtEveryComponentAndNamesEachOne) {
  struct Case {
    const char* path;
    const char* resolved;
    std::vector<const char*> links;
  };
  const Case cases[] = {
      {"real/f.toml", "real/f.toml", {}},
      {"abs/f.toml", "real/f.toml", {"abs"}},
      {"rel/./f.toml", "real/f.toml", {"rel"}},
      {"chain/f.toml", "real/f.toml", {"chain", "abs"}},
      // A link to a file, through a relative link to a link of a folder.
      {"file", "real/f.toml", {"file", "chain", "abs"}},
      // ".." leaves the folder the link leads to, not the link's own.
      {"deep/../f.toml", "real/f.toml", {"deep"}},
      // From the first missing entry on, the path is kept as written.
      {"abs/new/../x.toml", "real/x.toml", {"abs"}},
      {"dangling", "missing/x", {"dangling"}},
  };
  for (const Case& c : cases) {
    const LinkTrail trail = follow_links(root_ / c.path);
    EXPECT_EQ(trail.resolved, root_ / c.resolved) << c.path;
    std::vector<fs::path> links;
    for (const char* link : c.links) links.push_back(root_ / link);
    EXPECT_EQ(trail.links, links) << c.path;
    links.push_back(root_ / c.resolved);
    EXPECT_EQ(trail.entries(), links) << c.path;
  }
}

TEST_F(LinkTrailTest, FromAResolvedFolderFollowsWhatComesAfterIt) {
  const LinkTrail trail = follow_links(root_ / "real", "../chain/f.toml");
  EXPECT_EQ(trail.resolved, root_ / "real" / "f.toml");
  EXPECT_EQ(trail.links, (std::vector<fs::path>{root_ / "chain", root_ / "abs"}));
}

TEST_F(LinkTrailTest, StopsAtALinkThatLeadsToItself) {
  EXPECT_EQ(follow_links(root_ / "loop" / "x").resolved, root_ / "loop" / "x");
}

}  // namespace
}  // namespace tesmari::engine::recipe_store
