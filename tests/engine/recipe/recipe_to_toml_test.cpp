/*
 * Checks the TOML text written for a recipe in two ways: against exact expected text, and by a
 * round trip through load_recipe. For the round trip written_and_loaded stores the text in a
 * RecipeTree and reads it back, and expect_same_contents compares the outcome with the original. A
 * float can come back as an integer, so the float test states the loaded value for each case.
 */
#include "engine/recipe/recipe_to_toml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/recipe/load_recipe.hpp"
#include "support/recipe_of.hpp"
#include "support/recipe_tree.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::recipe_of;
using test_support::RecipeTree;

// Writes the recipe, loads the file back and returns what was loaded.
Recipe written_and_loaded(const RecipeTree& tree, const Recipe& recipe) {
  const std::string text = recipe_to_toml(recipe);
  auto loaded = load_recipe(tree.write("written.toml", text));
  // A fatal assertion cannot be used in a function that returns a value, so a failed load is
  // recorded here and an empty recipe goes back to the caller. The error is read only when the
  // check fails.
  EXPECT_TRUE(loaded) << text << "\n" << fmt_engine_error(loaded.error());
  return loaded ? *loaded : Recipe{};
}

// The fields the writer writes.
void expect_same_contents(const Recipe& loaded, const Recipe& original) {
  // These three fields depend on where the file was written, so they are taken from the original;
  // a difference in any other compared field still fails.
  Recipe comparable = loaded;
  comparable.name = original.name;
  comparable.path = original.path;
  comparable.source_name = original.source_name;
  EXPECT_EQ(comparable, original) << recipe_to_toml(original);
}

TEST(RecipeToToml, WritesTheWorkedExample) {
  Recipe recipe = recipe_of(BackendKind::Vllm, "org/name");
  recipe.inherits = "base";
  recipe.caps = {"vision"};
  recipe.env = {{"CUDA_VISIBLE_DEVICES", "0"}};
  recipe.args.insert({"download-dir", std::string("D:\\models")});
  recipe.args.insert({"max-model-len", std::int64_t{32768}});
  // The four backslashes below are two in the file, which is how TOML escapes the single one in
  // the value.
  EXPECT_EQ(recipe_to_toml(recipe),
            "inherits = \"base\"\n"
            "backend = \"vllm\"\n"
            "model = \"org/name\"\n"
            "caps = [\"vision\"]\n"
            "\n"
            "[env]\n"
            "CUDA_VISIBLE_DEVICES = \"0\"\n"
            "\n"
            "[args]\n"
            "download-dir = \"D:\\\\models\"\n"
            "max-model-len = 32768\n");
}

// The model line is written even when the model is empty, while unset fields and empty tables
// leave nothing behind.
TEST(RecipeToToml, AKindAndAModelMakeTwoLines) {
  EXPECT_EQ(recipe_to_toml(recipe_of(BackendKind::Velquarin, "")),
            "backend = \"vq\"\nmodel = \"\"\n");
}

// The environment tables come out sorted by byte value, "A" before "a" before "b", but the
// arguments keep the order of insertion, "z" before "a". A binary that is set to empty text is
// written, unlike one that is unset.
TEST(RecipeToToml, WritesEveryKeyInItsPlace) {
  Recipe recipe = recipe_of(BackendKind::LlamaCpp, "m");
  recipe.runtime = "rt";
  recipe.binary = "";
  recipe.image = "img";
  recipe.caps = {"b", "a"};
  recipe.env = {{"b", "1"}, {"A", "2"}, {"a", "3"}};
  recipe.env_prepend = {{"PATH", "/x"}};
  recipe.args.insert({"z", true});
  recipe.args.insert({"a", 0.25});
  EXPECT_EQ(recipe_to_toml(recipe),
            "backend = \"llama-cpp\"\n"
            "model = \"m\"\n"
            "runtime = \"rt\"\n"
            "binary = \"\"\n"
            "image = \"img\"\n"
            "caps = [\"b\", \"a\"]\n"
            "\n[env]\nA = \"2\"\na = \"3\"\nb = \"1\"\n"
            "\n[env-prepend]\nPATH = \"/x\"\n"
            "\n[args]\nz = true\na = 0.25\n");
}

TEST(RecipeToToml, EscapesTextsAndQuotesKeysSoThatTheFileLoadsBack) {
  RecipeTree tree;
  Recipe recipe = recipe_of(BackendKind::Tavolune, "C:\\models\\Qwen3 \"8B\".gguf");
  recipe.inherits = "base\t\"q\"";
  // The parent sets another kind and model, so the comparison also shows that the child's own
  // values win. Its file name holds a tab and quotes, which the file system has to allow.
  tree.write("base\t\"q\".toml", "backend = \"vllm\"\nmodel = \"parent\"\n");
  recipe.runtime = "line\nfeed\rreturn";
  recipe.caps = {"bell\x07", "del\x7F", "\xC3\xA9t\xC3\xA9"};
  recipe.env = {{"WITH SPACE", "a"}, {"dotted.name", "b\\"}, {"", "empty"}};
  recipe.env_prepend = {{"\xC3\xBCml", "c"}};
  recipe.args.insert({"quote\"key", std::string("esc\x1B[0m")});
  recipe.args.insert({"plain_key-1", std::int64_t{-7}});
  recipe.args.insert({"a.b", false});
  const std::string text = recipe_to_toml(recipe);
  EXPECT_NE(text.find("caps = [\"bell\\u0007\", \"del\\u007F\""), std::string::npos) << text;
  // A key with a space must be quoted, while letters, digits, "_" and "-" can stand bare, as in
  // plain_key-1.
  EXPECT_NE(text.find("\"WITH SPACE\" = \"a\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("plain_key-1 = -7\n"), std::string::npos) << text;
  expect_same_contents(written_and_loaded(tree, recipe), recipe);
  // A NUL is written escaped too; the loader refuses it, as it would cut the text short.
  recipe.caps.push_back(std::string("nul\0", 4));
  EXPECT_NE(recipe_to_toml(recipe).find("\"nul\\u0000\"]"), std::string::npos);
  const auto with_nul = load_recipe(tree.write("nul.toml", recipe_to_toml(recipe)));
  ASSERT_FALSE(with_nul);
  EXPECT_TRUE(fmt_engine_error(with_nul.error()).ends_with("NUL character in caps"));
}

// A whole number whose digits fit a signed 64-bit integer is written without a point and loads as
// an integer. Others get ".0" or an exponent, as the digits alone would overflow. The digits are
// the shortest that identify the double, so -2^63, which would fit itself, becomes
// -9223372036854776000 and needs the ".0".
TEST(RecipeToToml, WritesFloatsThatLoadBack) {
  RecipeTree tree;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* line;  // the [args] line
    TomlValue loaded;
  };
  const Case cases[] = {
      {2.0, "x = 2\n", std::int64_t{2}},
      {0.25, "x = 0.25\n", 0.25},
      {1e-7, "x = 0.0000001\n", 1e-7},
      {7.000000000000001e17, "x = 700000000000000100\n", std::int64_t{700000000000000100}},
      // The largest double below 2^63, then 2^63 and -2^63.
      {9223372036854774784.0, "x = 9223372036854775000\n", std::int64_t{9223372036854775000}},
      {9223372036854775808.0, "x = 9223372036854776000.0\n", 9223372036854775808.0},
      {-9223372036854775808.0, "x = -9223372036854776000.0\n", -9223372036854775808.0},
      {1e20, "x = 100000000000000000000.0\n", 1e20},
      {1e300, "x = 1e+300\n", 1e300},
      {5e-324, "x = 5e-324\n", 5e-324},
      {kInf, "x = inf\n", kInf},
      {-kInf, "x = -inf\n", -kInf},
  };
  for (const Case& c : cases) {
    Recipe recipe = recipe_of(BackendKind::Vllm, "m");
    recipe.args.insert({"x", c.value});
    const std::string text = recipe_to_toml(recipe);
    // The only argument stands in the last table, so its line must end the text.
    EXPECT_TRUE(text.ends_with(c.line)) << text;
    EXPECT_EQ(written_and_loaded(tree, recipe).args.at("x"), c.loaded) << c.line;
  }

  // NaN differs even from itself, so it cannot go through the equality check of the table and is
  // tested with isnan.
  Recipe not_a_number = recipe_of(BackendKind::Vllm, "m");
  not_a_number.args.insert({"x", std::numeric_limits<double>::quiet_NaN()});
  EXPECT_TRUE(recipe_to_toml(not_a_number).ends_with("x = nan\n"));
  const TomlValue loaded = written_and_loaded(tree, not_a_number).args.at("x");
  ASSERT_TRUE(std::holds_alternative<double>(loaded));
  EXPECT_TRUE(std::isnan(std::get<double>(loaded)));
}

// The "~" in the model has to survive loading unexpanded, and nothing of the parent may replace
// the child's values, or the text would differ. The keys already stand in the writer's order.
TEST(RecipeToToml, ALoadedRecipeWritesTheTextItWasReadFrom) {
  RecipeTree tree;
  const std::string text =
      "inherits = \"base\"\nbackend = \"exllama\"\nmodel = \"~/models/x\"\n"
      "caps = [\"vision\", \"video\"]\n\n[args]\nmax-seq-len = 8192\ncache-mode = \"Q4\"\n";
  tree.user("base.toml", "backend = \"tabby\"\nmodel = \"m\"\n");
  const auto recipe = load_recipe(tree.user("child.toml", text));
  ASSERT_TRUE(recipe) << fmt_engine_error(recipe.error());
  EXPECT_EQ(recipe_to_toml(*recipe), text);
}

}  // namespace
}  // namespace tesmari::engine::recipe
