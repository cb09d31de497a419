/*
 * Checks that parse_strict_unsigned takes only decimal digits with an optional plus sign, up to an
 * inclusive limit, and words its two kinds of error differently.
 */
#include "main/strict_number.hpp"

#include <gtest/gtest.h>

namespace tesmari::main {
namespace {

TEST(StrictNumber, AcceptsDecimalDigitsWithinRange) {
  EXPECT_EQ(parse_strict_unsigned("0", 65535), 0u);
  EXPECT_EQ(parse_strict_unsigned("+7", 65535), 7u);
  // A leading zero does not mean octal.
  EXPECT_EQ(parse_strict_unsigned("010", 65535), 10u);
  EXPECT_EQ(parse_strict_unsigned("65535", 65535), 65535u);
  EXPECT_EQ(parse_strict_unsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
}

TEST(StrictNumber, RefusesEverythingElse) {
  // A minus sign is refused even for zero, and spaces are not trimmed.
  for (const char* text : {"", "+", "-1", "-0", " 5", "5 ", "0x10", "1.5", "1e3", "++1", "5a"}) {
    EXPECT_EQ(parse_strict_unsigned(text, UINT64_MAX).error(),
              std::string("'") + text + "' is not a whole number")
        << text;
  }
  EXPECT_EQ(parse_strict_unsigned("65536", 65535).error(), "65536 is not in 0..=65535");
  // One more than 64 bits can hold is still reported as out of range, not as malformed.
  EXPECT_EQ(parse_strict_unsigned("18446744073709551616", UINT64_MAX).error(),
            "18446744073709551616 is not in 0..=18446744073709551615");
  EXPECT_FALSE(parse_strict_unsigned("99999999999999999999999", 65535).has_value());
}

}  // namespace
}  // namespace tesmari::main
