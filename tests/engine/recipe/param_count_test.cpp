/*
 * Checks the short text made from a parameter count: "?" for zero, whole K or M, and B with one
 * decimal.
 */
#include "engine/recipe/param_count.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

// The unit is chosen before rounding, so 999'999 gives "1000K". Ties go to the even digit: 1500
// and 2500 both give "2K".
TEST(FormatParamCount, RoundsToTheUnitsPrecisionTiesToEven) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "?"},
      {999, "1K"},
      {500, "0K"},
      {1500, "2K"},
      {2500, "2K"},
      {125'000, "125K"},
      {999'999, "1000K"},
      {1'000'000, "1M"},
      {494'032'768, "494M"},
      {999'999'999, "1000M"},
      {1'000'000'000, "1.0B"},
      {7'241'732'096, "7.2B"},
      {70'553'706'496, "70.6B"},
      {1'250'000'000, "1.2B"},
      {18'446'744'073'709'551'615u, "18446744073.7B"},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(format_param_count(count), text) << count;
}

}  // namespace
}  // namespace tesmari::engine::recipe
