#include "util/ascii_case.hpp"

#include <gtest/gtest.h>

namespace tesmari::util {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("SeT \xC3\x89 Z9"), "set \xC3\x89 z9");
  EXPECT_TRUE(equals_ignoring_ascii_case("Vision", "vISION"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("vision", "visions"));
  EXPECT_FALSE(equals_ignoring_ascii_case("off ", "off"));
  EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));  // one bit apart, like "A" and "a"
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ
  EXPECT_TRUE(starts_with_ignoring_ascii_case("SET MODEL=x", "set "));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("se", "set "));
}

}  // namespace
}  // namespace tesmari::util
