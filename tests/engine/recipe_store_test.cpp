#include "engine/recipe_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/log_capture.hpp"
#include "support/recipe_tree.hpp"

namespace tesmari::engine::recipe_store {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::RecipeTree;
using test_support::ScopedEnv;
using ::testing::ElementsAre;

std::vector<std::string> names(const std::vector<Recipe>& recipes) {
  std::vector<std::string> out;
  for (const Recipe& recipe : recipes) out.push_back(recipe.name);
  return out;
}

std::string resolved_name(std::string_view query) {
  const auto recipe = resolve(query);
  return recipe ? recipe->name : "error: " + recipe::fmt_engine_error(recipe.error());
}

// The ambiguity message of `query`, one "  name (model)" line per candidate.
std::string ambiguity(std::string_view query, std::initializer_list<std::string_view> candidates) {
  return fmt::format(
      "Multiple recipes match '{}'. Use a recipe name instead:\n  {}\n\nSee all recipes: "
      "tesmari models",
      query, fmt::join(candidates, "\n  "));
}

std::string resolve_error(std::string_view query) {
  const auto recipe = resolve(query);
  return recipe ? "resolved " + recipe->name : recipe::fmt_engine_error(recipe.error());
}

TEST(LoadAll, AUserRecipeOverridesASystemOne) {
  RecipeTree tree;
  tree.system("fast.toml", test_support::vllm_recipe_text("system"));
  tree.user("fast.toml", test_support::vllm_recipe_text("user"));
  tree.user("mine.toml", test_support::vllm_recipe_text("mine"));
  const std::vector<Recipe> recipes = load_all();
  ASSERT_THAT(names(recipes), ElementsAre("fast", "mine"));
  EXPECT_EQ(recipes[0].model, "user");
  EXPECT_EQ(recipes[0].path, tree.user_dir() / "fast.toml");
  EXPECT_TRUE(recipes[0].overrides_system);
  EXPECT_FALSE(recipes[1].overrides_system);
}

TEST(LoadAll, TheLaterSystemDirectoryWinsWithoutOverriding) {
  RecipeTree tree;
  tree.work("fast.toml", test_support::vllm_recipe_text("working dir"));
  tree.system("fast.toml", test_support::vllm_recipe_text("machine"));
  tree.work("local.toml", test_support::vllm_recipe_text("local"));
  const std::vector<Recipe> recipes = load_all();
  ASSERT_THAT(names(recipes), ElementsAre("fast", "local"));
  EXPECT_EQ(recipes[0].model, "machine");
  EXPECT_FALSE(recipes[0].overrides_system);
  EXPECT_EQ(recipes[1].path, fs::path("recipes/local.toml"));
}

TEST(LoadAll, PassesOverNonRecipesSilentlyAndWarnsOncePerBrokenFile) {
  RecipeTree tree;
  tree.user("good.toml", test_support::vllm_recipe_text("m"));
  tree.user("notes.TOML", test_support::vllm_recipe_text("m"));
  tree.user("empty.toml", "");
  tree.user("sub/deep.toml", test_support::vllm_recipe_text("m"));
  tree.user(".toml", test_support::vllm_recipe_text("m"));
  tree.user("readme.txt", test_support::vllm_recipe_text("m"));
  const fs::path syntax = tree.user("syntax.toml", "backend = vllm\n");
  const fs::path folder = tree.user("folder.toml/inside", "");
  LogCapture log(tesmari::log::Level::Info);
  EXPECT_THAT(names(load_all()), ElementsAre("good"));
  ASSERT_EQ(log.events().size(), 2u);
  std::vector<std::string> messages;
  for (const auto& event : log.events()) {
    EXPECT_EQ(event.level, log::Level::Warn);
    EXPECT_EQ(event.target, "tesmari::engine::recipe_store");
    messages.push_back(event.message);
  }
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages[0],
            fmt::format("Skipping {0}: Recipe parse error: {0}: {1}", folder.parent_path().string(),
                        std::make_error_code(std::errc::is_a_directory).message()));
  EXPECT_THAT(messages[1], ::testing::StartsWith(fmt::format(
                               "Skipping {0}: Recipe parse error: {0}: TOML parse error at line 1",
                               syntax.string())));
}

TEST(LoadAll, ASystemRecipeThatFailsOverridesNothing) {
  RecipeTree tree;
  tree.system("fast.toml", "backend = \"nope\"\nmodel = \"m\"\n");
  tree.user("fast.toml", test_support::vllm_recipe_text("user"));
  LogCapture log;
  const std::vector<Recipe> recipes = load_all();
  ASSERT_EQ(recipes.size(), 1u);
  EXPECT_FALSE(recipes[0].overrides_system);
}

TEST(LoadAll, SortsNamesByBytes) {
  RecipeTree tree;
  for (const char* name : {"beta", "alpha", "Alpha", "alp"}) {
    tree.user(fmt::format("{}.toml", name), test_support::vllm_recipe_text(name));
  }
  EXPECT_THAT(names(load_all()), ElementsAre("Alpha", "alp", "alpha", "beta"));
}

TEST(Resolve, AnExactNameWinsOverPartialMatches) {
  RecipeTree tree;
  tree.user("qwen.toml", test_support::vllm_recipe_text("org/a"));
  tree.user("qwen-big.toml", test_support::vllm_recipe_text("org/b"));
  EXPECT_EQ(resolved_name("qwen"), "qwen");
  EXPECT_EQ(resolved_name("qwen-b"), "qwen-big");
}

TEST(Resolve, TwoRecipesOfOneModelAreAmbiguousWhereverTheyLie) {
  RecipeTree tree;
  tree.system("a.toml", test_support::vllm_recipe_text("org/x"));
  tree.user("b.toml", test_support::vllm_recipe_text("org/x"));
  EXPECT_EQ(resolve_error("org/x"),
            "Multiple recipes match 'org/x'. Use a recipe name instead:\n  a (org/x)\n  b "
            "(org/x)\n\nSee all recipes: tesmari models");
  EXPECT_TRUE(resolve("org/x").error().is<EngineError::AmbiguousRecipe>());
  const auto missing = resolve("zzz");
  EXPECT_EQ(recipe::fmt_engine_error(missing.error()), "Recipe not found: zzz");
  EXPECT_TRUE(missing.error().is<EngineError::RecipeNotFound>());
}

TEST(Resolve, MatchesModelFilesLooselyAndPartly) {
  RecipeTree tree;
  tree.user("local.toml", test_support::vllm_recipe_text("C:\\models\\Qwen3-8B-Q4.gguf"));
  tree.user("other.toml", test_support::vllm_recipe_text("org/Llama-3-70B"));
  tree.user("École.toml", test_support::vllm_recipe_text("org/school"));
  EXPECT_EQ(resolved_name("qwen3-8b-q4"), "local");
  EXPECT_EQ(resolved_name("8b-q4"), "local");
  EXPECT_EQ(resolved_name("ORG/LLAMA-3-70B"), "other");
  EXPECT_EQ(resolved_name("ÉCOLE"), "École");
  EXPECT_EQ(resolved_name("col"), "École");
}

TEST(Resolve, LooseMatchesAreAmbiguousEvenInTheUserDirectory) {
  RecipeTree tree;
  tree.system("sys.toml", test_support::vllm_recipe_text("a/Model.gguf"));
  tree.user("usr.toml", test_support::vllm_recipe_text("b/model"));
  EXPECT_EQ(resolve_error("MODEL"), ambiguity("MODEL", {"sys (a/Model.gguf)", "usr (b/model)"}));
}

TEST(Resolve, PrefersTheUserDirectoryAmongPartialMatches) {
  RecipeTree tree;
  // A system directory whose path begins with the user directory's letters is not in it.
  ScopedEnv system("TESMARI_SYSTEM_DIR", (tree.user_dir().string() + "-old"));
  tree.write(tree.user_dir().string() + "-old/recipes/qwen-a.toml",
             test_support::vllm_recipe_text("m1"));
  tree.user("qwen-b.toml", test_support::vllm_recipe_text("m2"));
  EXPECT_EQ(resolved_name("qwen"), "qwen-b");
  tree.user("qwen-c.toml", test_support::vllm_recipe_text("m3"));
  EXPECT_EQ(resolve_error("qwen"), ambiguity("qwen", {"qwen-b (m2)", "qwen-c (m3)"}));
}

TEST(Resolve, ListsEveryPartialMatchWhenNoneIsTheUsers) {
  RecipeTree tree;
  tree.system("qwen-a.toml", test_support::vllm_recipe_text("m1"));
  tree.work("qwen-b.toml", test_support::vllm_recipe_text("m2"));
  EXPECT_EQ(resolve_error("qwen"), ambiguity("qwen", {"qwen-a (m1)", "qwen-b (m2)"}));
}

TEST(Resolve, AQueryEndingInASlashMatchesEveryRecipePartly) {
  RecipeTree tree;
  tree.system("only.toml", test_support::vllm_recipe_text("org/x"));
  EXPECT_EQ(resolved_name("org/"), "only");
  tree.user("mine.toml", test_support::vllm_recipe_text("org/y"));
  EXPECT_EQ(resolved_name("zzz/"), "mine");
}

TEST(Resolve, FindsNothingInAnEmptyStore) {
  RecipeTree tree;
  EXPECT_EQ(resolve_error("anything"), "Recipe not found: anything");
}

TEST(ModelBasename, KeepsTheLastComponentWithoutOneSuffix) {
  const std::pair<const char*, const char*> cases[] = {
      {"org/Qwen3-8B", "qwen3-8b"},
      {"C:\\models\\Qwen3-8B-Q4.gguf", "qwen3-8b-q4"},
      {"/m/a\\b/c.bin", "c"},
      {"x.safetensors", "x"},
      {"x.bin.gguf", "x.bin"},
      {"x.GGUF", "x.gguf"},
      {".gguf", ""},
      {"org/", ""},
      {"\xC3\x89X", "\xC3\xA9x"},
  };
  for (const auto& [model, basename] : cases) EXPECT_EQ(model_basename(model), basename) << model;
}

}  // namespace
}  // namespace tesmari::engine::recipe_store
