/*
 * Checks that a double is written with its shortest round-trip digits and never an exponent,
 * including signed zero, infinities and NaN.
 */
#include "util/float_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tesmari::util {
namespace {

TEST(ShortestPositional, LaysOutShortestDigitsWithoutExponent) {
  // 7.000000000000001e17 has sixteen significant digits, so two zeros pad it to eighteen places;
  // the double's exact value ends in 128 instead.
  const std::pair<double, const char*> cases[] = {
      {0.5, "0.5"},
      {2.0, "2"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e20, "100000000000000000000"},
      {1e21, "1000000000000000000000"},
      {7.000000000000001e17, "700000000000000100"},
      {1e23, "100000000000000000000000"},
      {-0.0, "-0"},
      {0.0, "0"},
      {-12.375, "-12.375"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(shortest_positional(value), expected) << expected;
  }
}

}  // namespace
}  // namespace tesmari::util
