#include "util/ascii_case.hpp"

#include <gtest/gtest.h>

namespace tesmari::util {
namespace {

TEST(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equals_ignoring_ascii_case("Vision", "vISION"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("vision", "visio"));
  EXPECT_FALSE(equals_ignoring_ascii_case("off ", "off"));
  EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));  // one bit apart, like "A" and "a"
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ
}

}  // namespace
}  // namespace tesmari::util
