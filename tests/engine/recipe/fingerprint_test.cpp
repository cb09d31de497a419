/*
 * Checks that a recipe's fingerprint is a SHA-256 over the file's bytes, a separator line and the
 * recipe's canonical TOML. The first part notices any edit of the file, and the second carries
 * what was inherited from a parent. Recipes are loaded from a temporary tree, and some files are
 * rewritten and loaded again to see which changes count.
 */
#include "engine/recipe/fingerprint.hpp"

#include <gtest/gtest.h>

#include "engine/recipe/load_recipe.hpp"
#include "engine/recipe/recipe_to_toml.hpp"
#include "platform/sha256.hpp"
#include "support/recipe_tree.hpp"

namespace tesmari::engine::recipe {
namespace {

namespace fs = std::filesystem;
using test_support::RecipeTree;

std::string sha256_of(std::string_view bytes) {
  platform::Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

Recipe loaded(const fs::path& path) {
  auto recipe = load_recipe(path);
  EXPECT_TRUE(recipe) << fmt_engine_error(recipe.error());
  // An empty recipe on failure lets the test go on and report, rather than dereference an error.
  return recipe ? *recipe : Recipe{};
}

TEST(RecipeFingerprint, HashesTheFileTheSeparatorAndTheCanonicalText) {
  RecipeTree tree;
  // Mixed quotes, a comment and CRLF line ends make the file differ from its canonical form, so
  // hashing the wrong one would show.
  const std::string text = "backend = 'vllm'   # spaced out\r\nmodel = \"org/x\"\r\n";
  const fs::path path = tree.user("f.toml", text);
  const Recipe recipe = loaded(path);
  const std::string canonical = recipe_to_toml(recipe);
  const std::string fingerprint = recipe_fingerprint(recipe);
  EXPECT_EQ(fingerprint, sha256_of(text + "\n---canonical---\n" + canonical));
  EXPECT_EQ(recipe_fingerprint(recipe), fingerprint);

  tree.user("f.toml", text + "# a comment\n");
  const Recipe commented = loaded(path);
  EXPECT_EQ(recipe_to_toml(commented), canonical);
  EXPECT_NE(recipe_fingerprint(commented), fingerprint);
}

TEST(RecipeFingerprint, UsesTheCanonicalTextTwiceWithoutARegularFile) {
  RecipeTree tree;
  Recipe recipe;
  recipe.model = "org/x";
  const std::string canonical = recipe_to_toml(recipe);
  const std::string expected = sha256_of(canonical + "\n---canonical---\n" + canonical);
  recipe.path = tree.root() / "missing.toml";
  EXPECT_EQ(recipe_fingerprint(recipe), expected);
  // The root exists but is a folder, so it takes the same fallback as the missing file.
  recipe.path = tree.root();
  EXPECT_EQ(recipe_fingerprint(recipe), expected);
}

TEST(RecipeFingerprint, FollowsTheParentAndIgnoresTheFileName) {
  RecipeTree tree;
  tree.user("base.toml", "backend = \"vllm\"\nmodel = \"org/a\"\n");
  const std::string child_text = "inherits = \"base\"\n";
  const fs::path child = tree.user("child.toml", child_text);
  const std::string before = recipe_fingerprint(loaded(child));
  // The same text under another file name gives the same hash, so neither part may contain the
  // name.
  EXPECT_EQ(recipe_fingerprint(loaded(tree.user("default.toml", child_text))), before);

  tree.user("base.toml", "backend = \"vllm\"\nmodel = \"org/b\"\n");
  // The child's bytes are unchanged; the difference comes only from the inherited model in the
  // canonical text.
  EXPECT_NE(recipe_fingerprint(loaded(child)), before);
}

}  // namespace
}  // namespace tesmari::engine::recipe
