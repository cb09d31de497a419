/*
 * Checks load_recipe against real files: a test writes TOML into its own RecipeTree, loads it by
 * path and compares the resulting Recipe or the error text. Covered are the name taken from the
 * file, the merge along a chain of inherits keys, the search for a parent, the depth limit, the
 * order in which faults are reported, and the warnings caught by LogCapture. error_text serves
 * both as the message of a failed assertion and as the compared value in the error tests.
 */
#include "engine/recipe/load_recipe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/log_capture.hpp"
#include "support/recipe_tree.hpp"

namespace tesmari::engine::recipe {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::RecipeTree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

// A loaded recipe gives "(loaded)", which matches none of the expected messages, so an error test
// fails when the load unexpectedly succeeds. The error's type is checked here once for all
// callers.
std::string error_text(const std::expected<Recipe, EngineError>& loaded) {
  if (loaded) return "(loaded)";
  EXPECT_TRUE(loaded.error().is<EngineError::RecipeParse>());
  return fmt_engine_error(loaded.error());
}

std::vector<std::string> arg_names(const Recipe& recipe) {
  std::vector<std::string> names;
  for (const auto& [name, value] : recipe.args) names.push_back(name);
  return names;
}

TEST(LoadRecipe, AMinimalRecipeHasNothingButKindAndModel) {
  RecipeTree tree;
  const fs::path path = tree.user("qwen.toml", "backend = \"llama-cpp\"\nmodel = \"org/q\"\n");
  const auto recipe = load_recipe(path);
  ASSERT_TRUE(recipe) << error_text(recipe);
  // Comparing the whole Recipe also catches a field that should have kept its default. With no
  // parent, source_name is the recipe's own name.
  Recipe expected;
  expected.name = "qwen";
  expected.path = path;
  expected.backend = BackendKind::LlamaCpp;
  expected.model = "org/q";
  expected.source_name = "qwen";
  EXPECT_EQ(*recipe, expected);
}

TEST(LoadRecipe, NamesTheRecipeAfterTheFileStem) {
  RecipeTree tree;
  const std::string text = "backend = \"vllm\"\nmodel = \"m\"\n";
  EXPECT_EQ(load_recipe(tree.write("a.b.toml", text))->name, "a.b");
  // std::filesystem counts a leading dot as part of the stem, so ".toml" has no extension to lose.
  // In the next name the escape ends after \xFF because n is not a hex digit; the byte is invalid
  // UTF-8, which gives "unknown".
  EXPECT_EQ(load_recipe(tree.write(".toml", text))->name, ".toml");
  EXPECT_EQ(load_recipe(tree.write("bad\xFFname.toml", text))->name, "unknown");
}

TEST(LoadRecipe, MergesAChildOverItsParent) {
  RecipeTree tree;
  tree.user("base.toml", R"(backend = "vllm"
model = "org/base"
runtime = "vllm-nightly"
caps = ["vision", "video"]
[env]
CUDA = "0"
[env-prepend]
PATH = "/opt/bin"
[args]
alpha = 1
beta = 2
)");
  // Lists and tables are merged, not replaced. For caps the parent's words come first and repeats
  // are skipped: vision, video plus video, reasoning, reasoning gives vision, video, reasoning. In
  // args, beta keeps its second place but takes the child's 3, and gamma goes to the end. Keys are
  // case-sensitive, so CUDA is overwritten while cuda is added.
  const fs::path child = tree.user("child.toml", R"(inherits = "base"
caps = ["video", "reasoning", "reasoning"]
[env]
CUDA = "1"
cuda = "2"
[args]
beta = 3
gamma = 4
)");
  const auto recipe = load_recipe(child);
  ASSERT_TRUE(recipe) << error_text(recipe);
  EXPECT_EQ(recipe->name, "child");
  EXPECT_EQ(recipe->source_name, "base");
  EXPECT_EQ(recipe->inherits, "base");
  EXPECT_EQ(recipe->backend, BackendKind::Vllm);
  EXPECT_EQ(recipe->model, "org/base");
  EXPECT_EQ(recipe->runtime, "vllm-nightly");
  EXPECT_THAT(recipe->caps, ElementsAre("vision", "video", "reasoning"));
  EXPECT_THAT(recipe->env, ElementsAre(Pair("CUDA", "1"), Pair("cuda", "2")));
  EXPECT_THAT(recipe->env_prepend, ElementsAre(Pair("PATH", "/opt/bin")));
  EXPECT_THAT(arg_names(*recipe), ElementsAre("alpha", "beta", "gamma"));
  EXPECT_EQ(recipe->args.at("beta"), TomlValue{std::int64_t{3}});
}

TEST(LoadRecipe, OwnKeysOverrideTheParentsEvenWhenEmpty) {
  RecipeTree tree;
  tree.user("base.toml", "backend = \"vllm\"\nmodel = \"org/base\"\nimage = \"img\"\n");
  // An empty string counts as set: it hides the parent's value, and the required model only has to
  // be present.
  const auto recipe = load_recipe(tree.user(
      "child.toml", "inherits = \"base\"\nbackend = \"sglang\"\nmodel = \"\"\nimage = \"\"\n"));
  ASSERT_TRUE(recipe) << error_text(recipe);
  EXPECT_EQ(recipe->backend, BackendKind::SgLang);
  EXPECT_EQ(recipe->model, "");
  EXPECT_EQ(recipe->image, "");
}

TEST(LoadRecipe, TheMultimodalLimitBecomesAnArgument) {
  RecipeTree tree;
  // The top-level limit of 3 beats the 5 in [args] but keeps that entry's place, ahead of other.
  const auto in_place = load_recipe(tree.user("a.toml", R"(backend = "vllm"
model = "m"
prune-mm-count = 3
[args]
prune-mm-after = 5
other = true
)"));
  ASSERT_TRUE(in_place) << error_text(in_place);
  EXPECT_THAT(arg_names(*in_place), ElementsAre("prune-mm-after", "other"));
  EXPECT_EQ(in_place->args.at("prune-mm-after"), TomlValue{std::int64_t{3}});

  // The spelling prune_mm_after is accepted too. With no entry to overwrite, the argument goes
  // after x, and -1 is passed on unchanged.
  const auto appended = load_recipe(tree.user(
      "b.toml", "backend = \"vllm\"\nmodel = \"m\"\nprune_mm_after = -1\n[args]\nx = 1\n"));
  ASSERT_TRUE(appended) << error_text(appended);
  EXPECT_THAT(arg_names(*appended), ElementsAre("x", "prune-mm-after"));
  EXPECT_EQ(appended->args.at("prune-mm-after"), TomlValue{std::int64_t{-1}});
}

TEST(LoadRecipe, FindsTheParentBesideTheChildBeforeTheRecipeDirectories) {
  RecipeTree tree;
  const std::string parent = "backend = \"vllm\"\nmodel = \"{}\"\n";
  // All three candidates exist at first, and removing the winner each time reveals the next: the
  // bare name beside the child, then that name with .toml, then the user directory.
  tree.user("base.toml", fmt::format(fmt::runtime(parent), "from-user-dir"));
  tree.write("elsewhere/base", fmt::format(fmt::runtime(parent), "bare-sibling"));
  tree.write("elsewhere/base.toml", fmt::format(fmt::runtime(parent), "sibling"));
  const fs::path child = tree.write("elsewhere/child.toml", "inherits = \"base\"\n");
  EXPECT_EQ(load_recipe(child)->model, "bare-sibling");
  fs::remove(tree.root() / "elsewhere/base");
  EXPECT_EQ(load_recipe(child)->model, "sibling");
  fs::remove(tree.root() / "elsewhere/base.toml");
  EXPECT_EQ(load_recipe(child)->model, "from-user-dir");
}

TEST(LoadRecipe, SearchesTheRecipeDirectoriesInOrder) {
  RecipeTree tree;
  tree.system("base.toml", "backend = \"vllm\"\nmodel = \"system\"\n");
  tree.user("base.toml", "backend = \"vllm\"\nmodel = \"user\"\n");
  tree.user("abs.toml", "backend = \"vllm\"\nmodel = \"absolute\"\n");
  // The directory other holds no base.toml, so the search moves on to the recipe directories,
  // where the system copy comes before the user's.
  const auto by_name = load_recipe(tree.write("other/child.toml", "inherits = \"base\"\n"));
  ASSERT_TRUE(by_name) << error_text(by_name);
  EXPECT_EQ(by_name->model, "system");
  // An absolute path is used as it stands. Single quotes make it a TOML literal string, in which a
  // backslash is not an escape.
  const auto by_path = load_recipe(
      tree.write("other/abs-child.toml",
                 fmt::format("inherits = '{}'\n", (tree.user_dir() / "abs.toml").string())));
  ASSERT_TRUE(by_path) << error_text(by_path);
  EXPECT_EQ(by_path->model, "absolute");
}

TEST(LoadRecipe, FollowsElevenFilesButNotTwelve) {
  RecipeTree tree;
  tree.user("r0.toml", "backend = \"vllm\"\nmodel = \"root\"\n");
  for (int i = 1; i <= 11; ++i) {
    tree.user(fmt::format("r{}.toml", i), fmt::format("inherits = \"r{}\"\n", i - 1));
  }
  // r10 down to r0 makes eleven files, the most allowed; r11 needs a twelfth. The error then names
  // r0, the file beyond the limit, not the one asked for.
  const auto eleven = load_recipe(tree.user_dir() / "r10.toml");
  ASSERT_TRUE(eleven) << error_text(eleven);
  EXPECT_EQ(eleven->model, "root");
  EXPECT_EQ(eleven->source_name, "r0");
  EXPECT_EQ(error_text(load_recipe(tree.user_dir() / "r11.toml")),
            fmt::format("Recipe parse error: {}: inheritance depth exceeded (possible circular "
                        "dependency)",
                        (tree.user_dir() / "r0.toml").string()));
}

TEST(LoadRecipe, ASelfInheritingRecipeHitsTheDepthLimit) {
  RecipeTree tree;
  // The lookup beside the child finds loop.toml itself, so the same file is read again until the
  // limit stops it. The missing model goes unreported because the chain is followed first.
  const fs::path path = tree.user("loop.toml", "inherits = \"loop\"\nbackend = \"vllm\"\n");
  EXPECT_EQ(error_text(load_recipe(path)),
            fmt::format("Recipe parse error: {}: inheritance depth exceeded (possible circular "
                        "dependency)",
                        path.string()));
}

TEST(LoadRecipe, ReportsTheFirstFaultWithThePathOfTheFailingFile) {
  RecipeTree tree;
  const fs::path broken_parent = tree.user("broken.toml", "backend = \n");
  struct Case {
    const char* file;
    const char* text;
    std::string message;  // after "Recipe parse error: {path}: "
  };
  // Some texts hold two faults to pin the order of checks: none.toml lacks both fields and reports
  // backend, listing-word.toml reports its unknown backend before the missing model, and
  // orphan.toml its missing parent before the bad backend. Backend words must match exactly, with
  // no trimming or change of case.
  const Case cases[] = {
      {"none.toml", "", "missing required field 'backend'"},
      {"no-model.toml", "backend = \"vllm\"\n", "missing required field 'model'"},
      {"listing-word.toml", "backend = \"llama.cpp\"\n", "unknown backend 'llama.cpp'"},
      {"capitals.toml", "backend = \"VLLM\"\nmodel = \"m\"\n", "unknown backend 'VLLM'"},
      {"blank.toml", "backend = \" vllm\"\nmodel = \"m\"\n", "unknown backend ' vllm'"},
      {"orphan.toml", "inherits = \"nowhere\"\nbackend = \"bad\"\n",
       "inherited recipe 'nowhere' not found"},
      {"utf8.toml", "model = \"\xFF\"\n",
       std::make_error_code(std::errc::illegal_byte_sequence).message()},
  };
  for (const Case& c : cases) {
    const fs::path path = tree.user(c.file, c.text);
    EXPECT_EQ(error_text(load_recipe(path)),
              fmt::format("Recipe parse error: {}: {}", path.string(), c.message))
        << c.file;
  }
  // Writing x below it makes dir.toml a directory, so the path exists but cannot be read as a
  // file.
  const fs::path dir = tree.write("dir.toml/x", "");
  EXPECT_EQ(error_text(load_recipe(dir.parent_path())),
            fmt::format("Recipe parse error: {}: {}", dir.parent_path().string(),
                        std::make_error_code(std::errc::is_a_directory).message()));
  // Only the start is compared, since the rest is the parser's own wording. The path is that of
  // the parent, where the syntax error is.
  EXPECT_THAT(error_text(load_recipe(tree.user("child.toml", "inherits = \"broken\"\n"))),
              StartsWith(fmt::format("Recipe parse error: {}: TOML parse error at line 1",
                                     broken_parent.string())));
}

// The back-end would get the text cut at the NUL: such a recipe is refused, also when a
// child only inherits the faulty value.
TEST(LoadRecipe, RefusesANulInAnyTextItReads) {
  RecipeTree tree;
  const std::pair<const char*, std::string> cases[] = {
      {"model = \"a\\u0000b\"\n", "model"},
      {"model = \"m\"\nruntime = \"r\\u0000\"\n", "runtime"},
      {"model = \"m\"\nbinary = \"/bin/x\\u0000y\"\n", "binary"},
      {"model = \"m\"\nimage = \"i\\u0000\"\n", "image"},
      {"model = \"m\"\ncaps = [\"vision\", \"t\\u0000\"]\n", "caps"},
      {"model = \"m\"\n[args]\nlog-file = \"/tmp/x\\u0000.txt\"\n", R"(argument "log-file")"},
      {"model = \"m\"\n[args]\n\"a\\u0000b\" = true\n", R"(argument "a\0b")"},
      {"model = \"m\"\n[env]\nX = \"\\u0000\"\n", R"(env "X")"},
      {"model = \"m\"\n[env-prepend]\nPATH = \"/x\\u0000\"\n", R"(env "PATH")"},
  };
  for (const auto& [text, where] : cases) {
    const fs::path path = tree.user("nul.toml", fmt::format("backend = \"vllm\"\n{}", text));
    EXPECT_EQ(error_text(load_recipe(path)),
              fmt::format("Recipe parse error: {}: NUL character in {}", path.string(), where))
        << text;
  }
  // The child is loaded, but the error carries the path of the parent that holds the value.
  const fs::path parent = tree.user("nul.toml", "backend = \"vllm\"\nmodel = \"a\\u0000\"\n");
  EXPECT_EQ(error_text(load_recipe(tree.user("child.toml", "inherits = \"nul\"\n"))),
            fmt::format("Recipe parse error: {}: NUL character in model", parent.string()));
}

TEST(LoadRecipe, TheCustomWordTakesItsKindFromTheRuntimeName) {
  RecipeTree tree;
  struct Case {
    const char* runtime_line;
    BackendKind kind;
    bool warns;
  };
  // sglang is recognised even in the middle of a name, but vq only as the whole name: vqx falls
  // back to sglang with a warning, just as a recipe without a runtime does.
  const Case cases[] = {
      {"runtime = \"my-sglang-env\"\n", BackendKind::SgLang, false},
      {"runtime = \"vllm-0.9\"\n", BackendKind::Vllm, false},
      {"runtime = \"velquarin-x\"\n", BackendKind::Velquarin, false},
      {"runtime = \"vq\"\n", BackendKind::Velquarin, false},
      {"runtime = \"llama-b5000\"\n", BackendKind::LlamaCpp, false},
      {"runtime = \"vqx\"\n", BackendKind::SgLang, true},
      {"", BackendKind::SgLang, true},
  };
  for (const Case& c : cases) {
    const fs::path path = tree.user(
        "custom.toml", fmt::format("backend = \"custom\"\nmodel = \"m\"\n{}", c.runtime_line));
    LogCapture log;
    const auto recipe = load_recipe(path);
    ASSERT_TRUE(recipe) << error_text(recipe);
    EXPECT_EQ(recipe->backend, c.kind) << c.runtime_line;
    if (c.warns) {
      ASSERT_EQ(log.events().size(), 1u) << c.runtime_line;
      EXPECT_EQ(log.events()[0].level, log::Level::Warn);
      EXPECT_EQ(log.events()[0].target, "tesmari::engine::recipe");
      EXPECT_EQ(log.events()[0].message,
                path.string() +
                    ": backend 'custom' is deprecated, defaulting to 'sglang'; update the recipe "
                    "to backend = \"sglang\"");
    } else {
      EXPECT_TRUE(log.events().empty()) << c.runtime_line;
    }
  }
}

TEST(LoadRecipe, TheCustomWordIgnoresTheParentsRuntime) {
  RecipeTree tree;
  tree.user("base.toml", "backend = \"vllm\"\nmodel = \"m\"\nruntime = \"vllm-env\"\n");
  LogCapture log;
  const auto recipe =
      load_recipe(tree.user("child.toml", "inherits = \"base\"\nbackend = \"custom\"\n"));
  ASSERT_TRUE(recipe) << error_text(recipe);
  // Had the inherited vllm-env been consulted, the kind would be Vllm and nothing would be logged.
  // The merged recipe still keeps that runtime.
  EXPECT_EQ(recipe->backend, BackendKind::SgLang);
  EXPECT_EQ(recipe->runtime, "vllm-env");
  EXPECT_EQ(log.events().size(), 1u);
}

}  // namespace
}  // namespace tesmari::engine::recipe
