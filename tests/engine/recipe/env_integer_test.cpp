/*
 * Checks that a recipe's environment value is read as a whole trimmed decimal integer or not at
 * all.
 */
#include "engine/recipe/env_integer.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

TEST(EnvInteger, ReadsTrimmedSignedDecimals) {
  Recipe recipe;
  recipe.env = {{"A", "8"}, {"B", " 8\t"}, {"C", "+8"}, {"D", "-3"}, {"E", ""}, {"F", "-"},
                {"G", "8k"}, {"H", "8.0"}, {"I", "12345678901234567890"}};
  EXPECT_EQ(env_integer(recipe, "A"), 8);
  EXPECT_EQ(env_integer(recipe, "B"), 8);
  EXPECT_EQ(env_integer(recipe, "C"), 8);
  EXPECT_EQ(env_integer(recipe, "D"), -3);
  // "I" exceeds the signed 64-bit range and is refused, not clamped; "a" fails because names are
  // matched by case.
  for (std::string_view name : {"E", "F", "G", "H", "I", "missing", "a"}) {
    EXPECT_FALSE(env_integer(recipe, name)) << name;
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
