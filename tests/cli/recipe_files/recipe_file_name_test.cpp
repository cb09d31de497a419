#include "cli/recipe_files/recipe_file_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tesmari::cli::recipe_files {
namespace {

using namespace std::string_view_literals;

TEST(RecipeFileName, OnlyPlainFileNamesPass) {
  for (std::string_view name :
       {"qwen-long", "a.b", "..x", "x..", "...", ".hidden", "x.toml2", "default", "név"}) {
    EXPECT_EQ(recipe_name_error(name), std::nullopt) << name;
  }
  for (std::string_view name :
       {""sv, "a/b"sv, "../escape"sv, "/tmp/x"sv, "a\\b"sv, ".."sv, "a\0b"sv}) {
    const auto error = recipe_name_error(name);
    ASSERT_TRUE(error.has_value()) << name;
    EXPECT_TRUE(error->starts_with("Error: invalid recipe name '")) << *error;
  }
}

TEST(RecipeFileName, NamesNoRecipeCouldCarryAreRefusedOnOneLine) {
  const struct {
    std::string_view name;
    std::string_view error;
  } cases[] = {
      {".", "Error: invalid recipe name '.': \".\" names the recipe folder itself\n"},
      {"x.toml",
       "Error: invalid recipe name 'x.toml': a recipe name is given without \".toml\": use 'x'\n"},
      {"a.b.toml",
       "Error: invalid recipe name 'a.b.toml': a recipe name is given without \".toml\": use "
       "'a.b'\n"},
      {".toml", "Error: invalid recipe name '.toml': a recipe name is given without \".toml\"\n"},
      {"a\nb", "Error: invalid recipe name 'a\\nb': the name holds a control character\n"},
      {"\tx", "Error: invalid recipe name '\\tx': the name holds a control character\n"},
      {"a\x01", "Error: invalid recipe name 'a\\u{1}': the name holds a control character\n"},
      {"a\x7f", "Error: invalid recipe name 'a\\u{7f}': the name holds a control character\n"},
      {"a\u0085", "Error: invalid recipe name 'a\\u{85}': the name holds a control character\n"},
      {"a\0b"sv, "Error: invalid recipe name 'a\\0b': the name holds a control character\n"},
      {"x\n.toml", "Error: invalid recipe name 'x\\n.toml': the name holds a control character\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recipe_name_error(c.name).value_or("accepted"), c.error) << c.name;
  }
}

// Streams and devices are NTFS's concern: Linux keeps its rules, and these are names like
// any other there.
TEST(RecipeFileName, OnLinuxNamesThatOnlyWindowsRefusesPass) {
  for (std::string_view name : {"qwen3:8b", "con", "NUL.x", "x.", "x ", "what?", "a|b"}) {
    EXPECT_EQ(recipe_name_error(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace tesmari::cli::recipe_files
