/*
 * Checks the plain text that fmt_toml_value writes for each kind of TOML value: strings without
 * quotes or escapes, and doubles without an exponent.
 */
#include "engine/recipe/toml_value_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tesmari::engine::recipe {
namespace {

// The double nearest to 7.000000000000001e17 is exactly 700000000000000128. The text holds the
// shortest digits that identify it, filled up with zeros, hence the 100 at its end.
TEST(FmtTomlValue, WritesEachVariantPlainly) {
  const std::pair<TomlValue, std::string> cases[] = {
      {true, "true"},
      {false, "false"},
      {std::int64_t{-42}, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {2.0, "2"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1e21, "1000000000000000000000"},
      {7.000000000000001e17, "700000000000000100"},
      {1e-7, "0.0000001"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::string("say \"hi\"\n"), "say \"hi\"\n"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(fmt_toml_value(value), text);
}

}  // namespace
}  // namespace tesmari::engine::recipe
