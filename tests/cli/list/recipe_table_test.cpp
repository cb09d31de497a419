/*
 * Checks the two steps behind the recipe table: `recipe_rows` turns recipes and the running names
 * into rows, and `table_text` turns rows into styled, aligned text. The row tests compare just
 * name, default mark and running mark, plus the precomputed `name_width` that the text step relies
 * on for alignment. The text tests build rows by hand, so they don't depend on how rows are
 * derived. Widths are counted in characters, not bytes, and escape sequences take no room.
 */
#include "cli/list/recipe_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/make_recipe.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::list {
namespace {

using engine::recipe::BackendKind;
using engine::recipe::Recipe;

Recipe recipe_named(std::string name, std::string model,
                    BackendKind kind = BackendKind::Vllm) {
  Recipe recipe = test_support::make_recipe(kind);
  recipe.name = std::move(name);
  recipe.model = std::move(model);
  recipe.source_name = recipe.name;
  return recipe;
}

// The part of a row that the alias and running rules decide. Comparing this instead of whole rows
// keeps those tests independent of the other columns.
struct Marks {
  std::string name;
  bool is_default;
  bool is_running;
  friend bool operator==(const Marks&, const Marks&) = default;
};

std::vector<Marks> marks_of(const std::vector<RecipeRow>& rows) {
  std::vector<Marks> marks;
  for (const RecipeRow& row : rows) marks.push_back({row.name, row.is_default, row.is_running});
  return marks;
}

// b and c both equal the alias, but only b, the first, takes the default mark. The daemon reports
// "default" as running, and that too goes to b alone, so c stays unmarked although it names the
// same model.
TEST(RecipeRows, TheAliasHidesBehindTheFirstEquivalentRecipe) {
  const std::vector<Recipe> recipes = {recipe_named("a", "org/a"), recipe_named("b", "org/x"),
                                       recipe_named("c", "org/x"), recipe_named("default", "org/x")};
  RunningRecipes running;
  running.recipe_names.insert("default");
  EXPECT_EQ(marks_of(recipe_rows(recipes, {}, running)),
            (std::vector<Marks>{{"a", false, false}, {"b", true, true}, {"c", false, false}}));
}

TEST(RecipeRows, AnAliasWithoutEquivalentIsARowOfItsOwn) {
  const std::vector<Recipe> recipes = {recipe_named("a", "org/a"), recipe_named("default", "org/x")};
  RunningRecipes running;
  running.model_names.insert("org/a");
  const auto rows = recipe_rows(recipes, {}, running);
  EXPECT_EQ(marks_of(rows), (std::vector<Marks>{{"a", false, true}, {"default", true, false}}));
  // Two columns for the running mark, seven for "default" and ten for " [default]" with its
  // leading blank.
  EXPECT_EQ(rows[1].name_width, 2u + 7u + 10u);
}

TEST(RecipeRows, NameWidthCountsCharactersAndBothMarks) {
  Recipe user = recipe_named("日本語", "org/x");
  user.overrides_system = true;
  const std::vector<Recipe> recipes = {recipe_named("default", "org/x"), user};
  const auto rows = recipe_rows(recipes, {}, {});
  ASSERT_EQ(rows.size(), 1u);
  // Three characters, though the name is nine bytes long. The 21 are ten for " [default]" and
  // eleven for " [override]".
  EXPECT_EQ(rows[0].name_width, 2u + 3u + 21u);
  EXPECT_TRUE(rows[0].is_default);
  const std::string text = table_text(rows);
  EXPECT_TRUE(util::split_lines(text).at(1).starts_with(
      "  \x1b[1m日本語\x1b[0m \x1b[1;32m[default]\x1b[0m \x1b[2m[override]\x1b[0m "
      "\x1b[32mvllm\x1b[0m"))
      << text;
}

RecipeRow plain_row(std::string name, std::string backend_word) {
  RecipeRow row;
  // Has to come before the next statement, which moves the name away. The 2 is the room for the
  // running mark.
  row.name_width = 2 + util::code_point_count(name);
  row.name = std::move(name);
  row.backend_word = std::move(backend_word);
  row.device = "CPU";
  row.parallel_text = "1";
  row.parallel_value = 1;
  row.context = "-";
  row.model = "m";
  return row;
}

// The line without its escapes.
std::string plain(std::string_view line) {
  std::string text;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '\x1b') {
      // Jumps to the "m" that closes a colour sequence; the loop's own increment then steps past
      // it.
      at = line.find('m', at);
      continue;
    }
    text += line[at];
  }
  return text;
}

// Each NAME cell is followed by one separating blank, so BACKEND starts at column 33 in every
// line: 2 + 6 + 25 for the Japanese name, 2 + 4 + 27 for "wide". The fourteen characters of
// "unsloth-studio" exceed the eleven of their column, which moves the rest of that line three
// places.
TEST(TableText, ColumnsAlignByCharacters) {
  const std::vector<RecipeRow> rows = {plain_row("abcdefghijklmnopqrstuvwxyz1234", "vllm"),
                                       plain_row("日本語モデル", "llama.cpp"),
                                       plain_row("wide", "unsloth-studio")};
  const std::string text = table_text(rows);
  const auto lines = util::split_lines(text);
  ASSERT_EQ(lines.size(), 4u);
  // The 30-character name makes the NAME column 32 wide.
  EXPECT_EQ(plain(lines[0]),
            "  NAME" + std::string(27, ' ') + "BACKEND     GPU        PARALLEL   CTX    VISION  "
            " EFFORT   MODEL");
  EXPECT_EQ(plain(lines[1]),
            "  abcdefghijklmnopqrstuvwxyz1234 vllm        CPU        1          -      -       "
            " -        m");
  EXPECT_EQ(plain(lines[2]),
            "  日本語モデル" + std::string(25, ' ') + "llama.cpp   CPU        1          -      -       "
            " -        m");
  // A word wider than its column pushes the rest of the line to the right.
  EXPECT_EQ(plain(lines[3]),
            "  wide" + std::string(27, ' ') + "unsloth-studio CPU        1          -      -       "
            " -        m");
}

// Padding stands outside the escapes and is worked out from the visible text. The mark, its blank
// and "r" make three characters, and 21 blanks fill the NAME column to 24 before the separator. A
// missing parallel value is dimmed, and only the owner part of the model name is.
TEST(TableText, CellStyles) {
  RecipeRow row = plain_row("r", "openvino");
  row.is_running = true;
  row.device = "2x GPU";
  row.parallel_text = "-";
  row.parallel_value.reset();
  row.context = "32K";
  row.vision_level = 2;
  row.thinks = true;
  row.model = "org/m";
  const std::string text = table_text({row});
  EXPECT_EQ(util::split_lines(text).at(1),
            "\x1b[32m●\x1b[0m \x1b[1mr\x1b[0m" + std::string(21, ' ') + " \x1b[33mopenvino\x1b[0m    "
            "\x1b[38;5;215m2x GPU\x1b[0m     \x1b[2m-\x1b[0m          \x1b[36m32K\x1b[0m    "
            "\x1b[38;5;176mvideo\x1b[0m    \x1b[32myes\x1b[0m      \x1b[2morg/\x1b[0mm");
}

}  // namespace
}  // namespace tesmari::cli::list
