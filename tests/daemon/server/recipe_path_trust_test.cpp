#include "daemon/server/recipe_path_trust.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::daemon::server {
namespace {

TEST(RecipePathTrust, OnlyTheLoopbackInterfaceMayNameAnyFile) {
  EXPECT_EQ(recipe_path_trust(net::Peer{.address = "127.0.0.1", .port = 1, .loopback = true}),
            RecipePathTrust::AnyFile);
  EXPECT_EQ(recipe_path_trust(net::Peer{.address = "192.168.1.9", .port = 1, .loopback = false}),
            RecipePathTrust::RecipeDirsOnly);
}

TEST(InsideRecipeDirs, ResolvesLinksAndDotDotBeforeComparing) {
  const test_support::TempDir dir;
  const auto user = dir.make_dir("config/recipes");
  dir.write("config/recipes/a.toml", "");
  dir.write("secret/b.toml", "");
  std::filesystem::create_directory_symlink(dir / "secret", user / "link");
  const test_support::ScopedCwd cwd(dir.path());
  const std::vector<config::RecipeDir> dirs{{.path = "work/recipes", .user = false},
                                            {.path = user.string() + "/", .user = true}};
  dir.make_dir("work/recipes");
  dir.write("work/recipes/c.toml", "");

  struct Case {
    std::filesystem::path path;
    bool inside;
  };
  const Case cases[] = {
      {user / "a.toml", true},
      {user / "missing.toml", true},
      {"work/recipes/c.toml", true},
      {user / "sub" / ".." / "a.toml", true},
      {dir / "secret" / "b.toml", false},
      {user / ".." / ".." / "secret" / "b.toml", false},
      {user / "link" / "b.toml", false},
      {user, false},
      {dir / "config" / "recipes-other.toml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(inside_recipe_dirs(c.path, dirs), c.inside);
  }
}

}  // namespace
}  // namespace tesmari::daemon::server
