/*
 * Matches shell globs against whole texts and searches texts for prefixes, suffixes and places.
 * Calls take a work budget by reference, so checks in one test draw on the same count, and running
 * out gives an empty result, distinct from "no match".
 */
#include "engine/recipe/shell_pattern.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

ShellPattern pattern(std::string_view text) {
  ShellPattern built;
  built.add_pattern(text);
  return built;
}

TEST(ShellPattern, MatchesGlobs) {
  std::size_t budget = 1'000'000;
  // A glob must cover the whole text, so *.gguf rejects m.gguf.x. A "]" right after "[" is a
  // member of the set, and an unclosed "[" is an ordinary character.
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"*", "", true},         {"a*", "abc", true},  {"*c", "abc", true},
      {"a?c", "abc", true},    {"a?c", "ac", false}, {"[ab]x", "bx", true},
      {"[!ab]x", "bx", false}, {"[a-c]", "b", true}, {"[[:digit:]]*", "7b", true},
      {"\\*", "*", true},      {"\\*", "a", false},  {"*.gguf", "m.gguf.x", false},
      {"[]]", "]", true},      {"[a", "[a", true},   {"gpu-*", "gpu-box", true},
  };
  for (const auto& [glob, text, matched] : cases) {
    SCOPED_TRACE(std::string(glob) + " ~ " + std::string(text));
    EXPECT_EQ(pattern(glob).matches(text, budget), matched);
  }
  ShellPattern literal;
  literal.add_literal("*");
  EXPECT_EQ(literal.matches("*", budget), true);
  EXPECT_EQ(literal.matches("a", budget), false);
  EXPECT_FALSE(pattern("@(a|b)").supported());
}

TEST(ShellPattern, FindsPrefixesSuffixesAndPlaces) {
  std::size_t budget = 1'000'000;
  EXPECT_EQ(pattern("*/").prefix("/a/b/c", false, budget), 1);
  EXPECT_EQ(pattern("*/").prefix("/a/b/c", true, budget), 5);
  EXPECT_EQ(pattern(".*").suffix("a.b.c", false, budget), 2);
  EXPECT_EQ(pattern(".*").suffix("a.b.c", true, budget), 4);
  EXPECT_EQ(pattern("x").prefix("abc", true, budget), -1);
  // The pair is start and length: "bcb" begins at 1 and has 3 characters.
  EXPECT_EQ(pattern("b*").find("abcb", 0, budget), (std::pair<std::size_t, std::size_t>{1, 3}));
  EXPECT_EQ(pattern("z").find("abc", 0, budget)->first, std::string_view::npos);
}

// A pattern that would take too long on a long text gives up instead.
TEST(ShellPattern, GivesUpPastItsBudget) {
  const std::string text(1 << 20, 'a');
  std::size_t budget = 1000;
  // No place holds a b, so trying every start would cost quadratic time.
  EXPECT_FALSE(pattern("*b").find(text, 0, budget));
  EXPECT_LT(budget, 1000u);
}

}  // namespace
}  // namespace tesmari::engine::recipe
