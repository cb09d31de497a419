/*
 * Pins down the accepted decimal texts: an optional single sign and digits, with leading zeros
 * allowed and blanks, suffixes and out-of-range values refused.
 */
#include "util/decimal.hpp"

#include <gtest/gtest.h>

namespace tesmari::util {
namespace {

TEST(Decimal, SignedGrammar) {
  EXPECT_EQ(parse_signed_decimal("8"), 8);
  EXPECT_EQ(parse_signed_decimal("+8"), 8);
  EXPECT_EQ(parse_signed_decimal("-3"), -3);
  EXPECT_EQ(parse_signed_decimal("007"), 7);
  // The magnitude is one more than INT64_MAX, so parsing the digits as a positive number first
  // would overflow.
  EXPECT_EQ(parse_signed_decimal("-9223372036854775808"), INT64_MIN);
  for (std::string_view bad : {"", "+", "-", "+-1", "--1", " 8", "8 ", "8k", "8.0", "0x10",
                               "9223372036854775808", "12345678901234567890"}) {
    EXPECT_FALSE(parse_signed_decimal(bad)) << "[" << bad << "]";
  }
}

TEST(Decimal, UnsignedGrammar) {
  EXPECT_EQ(parse_unsigned_decimal("+18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_unsigned_decimal("010"), 10u);
  for (std::string_view bad : {"", "+", "-1", "18446744073709551616", "1e3", " 1"}) {
    EXPECT_FALSE(parse_unsigned_decimal(bad)) << "[" << bad << "]";
  }
}

}  // namespace
}  // namespace tesmari::util
