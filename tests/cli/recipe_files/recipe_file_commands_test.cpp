// The recipe file commands where the end-to-end script cannot easily look: system
// recipe folders, links and files that appear between a check and a write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/recipe_files/add_recipe.hpp"
#include "cli/recipe_files/copy_recipe.hpp"
#include "cli/recipe_files/default_alias.hpp"
#include "cli/recipe_files/remove_recipe.hpp"
#include "cli/recording_console.hpp"
#include "support/recipe_tree.hpp"
#include "util/text_file.hpp"

namespace tesmari::cli::recipe_files {
namespace {

namespace fs = std::filesystem;
using test_support::RecipeTree;
using test_support::RecordingConsole;

constexpr std::string_view kQwen = "backend = \"llama-cpp\"\nmodel = \"/m/qwen.gguf\"\n";
constexpr std::string_view kLlama = "backend = \"llama-cpp\"\nmodel = \"/m/llama.gguf\"\n";

std::string content(const fs::path& path) {
  return util::read_file_bytes(path).value_or("<none>");
}

TEST(CopyRecipe, CopiesBesideASystemRecipeAndIgnoresOtherFolders) {
  const RecipeTree tree;
  const fs::path source = tree.system("qwen.toml", kQwen);
  constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(source, kOwnerOnly);
  tree.user("qwen-long.toml", kLlama);  // another folder: no clash
  RecordingConsole console;
  EXPECT_EQ(copy_recipe("qwen", "qwen-long", console), 0) << console.err();
  EXPECT_EQ(content(tree.system_dir() / "qwen-long.toml"), kQwen);
  EXPECT_EQ(fs::status(tree.system_dir() / "qwen-long.toml").permissions(), kOwnerOnly);
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.system_dir()), {}), 2);
  EXPECT_EQ(content(tree.user_dir() / "qwen-long.toml"), kLlama);
  EXPECT_EQ(console.out(), "Copied " + source.string() + " -> " +
                               (tree.system_dir() / "qwen-long.toml").string() + "\n");
}

TEST(CopyRecipe, ARefusedTargetIsLeftAsItWas) {
  const RecipeTree tree;
  tree.user("qwen.toml", kQwen);
  tree.user("llama.toml", kLlama);
  fs::create_symlink("nowhere.toml", tree.user_dir() / "dangling.toml");
  for (const char* target : {"llama", "dangling"}) {
    RecordingConsole console;
    EXPECT_EQ(copy_recipe("qwen", target, console), 1) << target;
    EXPECT_TRUE(console.err().starts_with("Error: recipe '")) << console.err();
  }
  EXPECT_EQ(content(tree.user_dir() / "llama.toml"), kLlama);
  EXPECT_FALSE(fs::exists(tree.user_dir() / "nowhere.toml"));
}

TEST(AddRecipe, ForceReplacesTheFileAndAFailedDialogueKeepsIt) {
  const RecipeTree tree;
  const fs::path target = tree.user("x.toml", kQwen);
  RecordingConsole blank;
  EXPECT_EQ(add_recipe("x", std::nullopt, true, blank), 1);
  EXPECT_EQ(content(target), kQwen);

  RecordingConsole console({"ollama\n", "qwen3:8b\n", "\n"});
  EXPECT_EQ(add_recipe("x", std::nullopt, true, console), 0) << console.err();
  EXPECT_EQ(content(target), "backend = \"ollama\"\nmodel = \"qwen3:8b\"\n");
}

TEST(AddRecipe, AnImporterErrorNamesTheScriptAndWritesNothing) {
  const RecipeTree tree;
  const fs::path script = tree.write("launch.Bat", "echo nothing\n");
  RecordingConsole console;
  EXPECT_EQ(add_recipe("x", script.string(), false, console), 1);
  EXPECT_EQ(console.err(), "Error parsing " + script.string() +
                               ": Recipe parse error: No MODEL= line found in .bat file\n");
  EXPECT_FALSE(fs::exists(tree.user_dir() / "x.toml"));
}

TEST(DefaultAlias, ASystemRecipeIsCopiedIntoTheUserFolderOverALink) {
  const RecipeTree tree;
  const fs::path source = tree.system("qwen.toml", kQwen);
  const fs::path llama = tree.user("llama.toml", kLlama);
  fs::create_symlink(llama, tree.user_dir() / "default.toml");
  RecordingConsole console;
  EXPECT_EQ(pick_default("qwen", console), 0) << console.err();
  EXPECT_FALSE(fs::is_symlink(tree.user_dir() / "default.toml"));
  EXPECT_EQ(content(tree.user_dir() / "default.toml"), kQwen);
  EXPECT_EQ(content(llama), kLlama);  // the link's target is not the alias
  EXPECT_EQ(content(source), kQwen);
  EXPECT_TRUE(console.out().starts_with("default \u2192 qwen  (/m/qwen.gguf)\n\n"))
      << console.out();
}

TEST(RemoveRecipe, ForceSkipsTheQuestionOnlyForAnExactMatch) {
  const RecipeTree tree;
  const fs::path by_name = tree.user("qwen.toml", kQwen);
  const fs::path by_model = tree.user("llama.toml", kLlama);
  RecordingConsole fuzzy;
  EXPECT_EQ(remove_recipe("QWEN", true, fuzzy), 0);
  EXPECT_EQ(fuzzy.out(), "Delete recipe 'qwen' at " + by_name.string() + "? (y/N): Cancelled.\n");
  EXPECT_TRUE(fs::exists(by_name));

  RecordingConsole exact;
  EXPECT_EQ(remove_recipe("/m/llama.gguf", true, exact), 0);
  EXPECT_EQ(exact.out(), "Deleted: " + by_model.string() + "\n");
  EXPECT_FALSE(fs::exists(by_model));
}

TEST(RemoveRecipe, AUserOverrideGoesAndTheSystemRecipeComesBack) {
  const RecipeTree tree;
  tree.system("qwen.toml", kQwen);
  const fs::path user = tree.user("qwen.toml", kLlama);
  RecordingConsole console({"y\n"});
  EXPECT_EQ(remove_recipe("qwen", false, console), 0) << console.err();
  EXPECT_FALSE(fs::exists(user));
  RecordingConsole again;
  EXPECT_EQ(remove_recipe("qwen", false, again), 0);
  EXPECT_EQ(again.out(), "Delete recipe 'qwen' at " + (tree.system_dir() / "qwen.toml").string() +
                             "? (y/N): Cancelled.\n");
}

}  // namespace
}  // namespace tesmari::cli::recipe_files
