#include "config/dirs.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::config {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedCwd;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(ConfigDir, TakesTheTrimmedVariableElseTheRoamingFolder) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "xdg").string());
  {
    ScopedEnv variable("TESMARI_CONFIG_DIR", " \t/srv/tesmari conf \n");
    EXPECT_EQ(config_dir(), fs::path("/srv/tesmari conf"));
  }
  {
    ScopedEnv variable("TESMARI_CONFIG_DIR", "  ");
    EXPECT_EQ(config_dir(), dir / "xdg" / "tesmari");
  }
  ScopedEnv variable("TESMARI_CONFIG_DIR", std::nullopt);
  EXPECT_EQ(config_dir(), dir / "xdg" / "tesmari");
}

TEST(HomeDir, PrefersANonBlankHomeOverUserProfile) {
  {
    ScopedEnv home("HOME", "");
    ScopedEnv profile("USERPROFILE", "/users/ann");
    EXPECT_EQ(home_dir(), fs::path("/users/ann"));
  }
  ScopedEnv home("HOME", " /home/ann ");
  ScopedEnv profile("USERPROFILE", "/users/ann");
  EXPECT_EQ(home_dir(), fs::path("/home/ann"));
}

class RecipeDirsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedCwd cwd_{dir_.make_dir("work")};
  ScopedEnv system_{"TESMARI_SYSTEM_DIR", (dir_ / "system").string()};
  ScopedEnv config_{"TESMARI_CONFIG_DIR", (dir_ / "config").string()};
};

TEST_F(RecipeDirsTest, ListsOnlyTheUserDirectoryWhenNothingElseExists) {
  EXPECT_EQ(recipe_dirs(), (std::vector<RecipeDir>{{dir_ / "config" / "recipes", true}}));
  EXPECT_TRUE(fs::is_directory(dir_ / "config" / "recipes"));
}

TEST_F(RecipeDirsTest, ListsWorkingSystemAndUserDirectoriesInThatOrder) {
  dir_.make_dir("work/recipes");
  dir_.make_dir("system/recipes");
  EXPECT_EQ(recipe_dirs(), (std::vector<RecipeDir>{{"recipes", false},
                                                   {dir_ / "system" / "recipes", false},
                                                   {dir_ / "config" / "recipes", true}}));
}

TEST_F(RecipeDirsTest, ListsTheConfigDirectoryTwiceWhenItIsTheWorkingDirectory) {
  dir_.make_dir("config/recipes");
  ScopedCwd in_config(dir_ / "config");
  EXPECT_EQ(recipe_dirs(),
            (std::vector<RecipeDir>{{"recipes", false}, {dir_ / "config" / "recipes", true}}));
}

TEST_F(RecipeDirsTest, AConfigDirectoryEqualToTheSystemOneIsListedOnceAsSystem) {
  dir_.make_dir("system/recipes");
  ScopedEnv same("TESMARI_CONFIG_DIR", (dir_ / "system").string() + "//");
  EXPECT_EQ(recipe_dirs(), (std::vector<RecipeDir>{{dir_ / "system" / "recipes", false}}));
}

TEST_F(RecipeDirsTest, APlainFileInTheWayOfTheUserDirectory) {
  dir_.write("config/recipes", "not a directory");
  EXPECT_EQ(user_recipes_dir(), fs::path("recipes"));
  EXPECT_EQ(recipe_dirs(), (std::vector<RecipeDir>{{dir_ / "config" / "recipes", true}}));
}

TEST_F(RecipeDirsTest, UserRecipesDirIsCreatedUnderTheConfigDirectory) {
  EXPECT_EQ(user_recipes_dir(), dir_ / "config" / "recipes");
  EXPECT_TRUE(fs::is_directory(dir_ / "config" / "recipes"));
  EXPECT_EQ(user_recipes_dir(), dir_ / "config" / "recipes");
}

TEST(PushRecipeDir, DropsPathsWithTheSameComponents) {
  std::vector<RecipeDir> dirs;
  push_recipe_dir(dirs, "/a/recipes", false);
  push_recipe_dir(dirs, "/a//recipes", true);
  push_recipe_dir(dirs, "/A/recipes", true);
  push_recipe_dir(dirs, "a/recipes", true);
  EXPECT_EQ(dirs, (std::vector<RecipeDir>{
                      {"/a/recipes", false}, {"/A/recipes", true}, {"a/recipes", true}}));
}

TEST(RecipeDirInputs, NoticeEveryChangeOfATextTheCandidatesAreComputedFrom) {
  ScopedEnv home("HOME", "/home/someone");
  ScopedEnv config("TESMARI_CONFIG_DIR", std::nullopt);
  ScopedEnv system("TESMARI_SYSTEM_DIR", "/srv/system");
  ScopedEnv roaming("XDG_CONFIG_HOME", "");
  ScopedEnv local("XDG_DATA_HOME", "/srv/data");
  const RecipeDirInputs inputs = RecipeDirInputs::now();
  EXPECT_TRUE(inputs.unchanged());
  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  for (const Case& changed : std::vector<Case>{{"HOME", "/home/other"},
                                               {"TESMARI_CONFIG_DIR", ""},
                                               {"TESMARI_CONFIG_DIR", "/srv/config"},
                                               {"TESMARI_SYSTEM_DIR", std::nullopt},
                                               {"TESMARI_SYSTEM_DIR", "/srv/system "},
                                               {"XDG_CONFIG_HOME", std::nullopt},
                                               {"XDG_DATA_HOME", "/srv/other"}}) {
    ScopedEnv change(changed.name, changed.value);
    EXPECT_FALSE(inputs.unchanged()) << changed.name << "=" << changed.value.value_or("(unset)");
  }
  EXPECT_TRUE(inputs.unchanged());
  {
    ScopedEnv unrelated("TESMARI_UNRELATED", "x");
    EXPECT_TRUE(inputs.unchanged());
  }
  // Without HOME the profile comes from the password database, which no text tells.
  ScopedEnv no_home("HOME", "");
  EXPECT_FALSE(RecipeDirInputs::now().unchanged());
}

}  // namespace
}  // namespace tesmari::config
