/*
 * Checks evaluate_arithmetic against bash's 64-bit integer arithmetic, with variables supplied
 * through two callbacks backed by a map. Reads and assignments meet in that map, so the checks
 * after the table depend on N still being 4 when they begin. An expression that cannot be worked
 * out gives nullopt, not zero.
 */
#include "engine/recipe/shell_arithmetic.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tesmari::engine::recipe {
namespace {

TEST(ShellArithmetic, EvaluatesAsBashDoes) {
  std::map<std::string, std::string, std::less<>> values = {{"N", "4"}, {"E", ""}, {"X", "N*2"}};
  ShellArithmeticVariables variables;
  // nullopt means the value is not known, unlike an empty string, which counts as 0. The index is
  // ignored because the table holds no arrays.
  variables.value = [&](std::string_view name,
                        std::optional<std::int64_t>) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  variables.assign = [&](std::string_view name, std::optional<std::int64_t>, std::int64_t value) {
    values.insert_or_assign(std::string(name), std::to_string(value));
  };
  // X holds the text "N*2", which is evaluated in turn: 4 * 2 + 1 = 9. The mixed bases add up as
  // 16 + 8 + 3 = 27. "0 && UNKNOWN" is 0 because the right side is not needed.
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"2 ** 10", 1024},
      {"-7 / 2", -3},
      {"7 % 3", 1},
      {"N * 1024", 4096},
      {"$N + ${N}", 8},
      {"E + 1", 1},
      {"X + 1", 9},
      {"0x10 + 010 + 2#11", 27},
      {"N > 3 && N < 5", 1},
      {"N == 4 ? 10 : 20", 10},
      {"1 << 4 | 1", 17},
      {"!0 + ~0", 0},
      {"", 0},
      {"9223372036854775807 + 1", -9223372036854775807 - 1},
      {"UNKNOWN + 1", std::nullopt},
      {"1 / 0", std::nullopt},
      {"1 +", std::nullopt},
      {"0 && UNKNOWN", 0},
      {"$(date)", std::nullopt},
  };
  for (const auto& [expression, expected] : cases) {
    SCOPED_TRACE(expression);
    EXPECT_EQ(evaluate_arithmetic(expression, variables, 0), expected);
  }
  // N becomes 6 and M 12; M++ yields the old 12 as the result and leaves 13.
  EXPECT_EQ(evaluate_arithmetic("N += 2, M = N * 2, M++", variables, 0), 12);
  EXPECT_EQ(values["N"], "6");
  EXPECT_EQ(values["M"], "13");
  // A variable that holds its own name, or nesting without end, gives nothing.
  values["L"] = "L";
  EXPECT_EQ(evaluate_arithmetic("L", variables, 0), std::nullopt);
  EXPECT_EQ(evaluate_arithmetic(std::string(500, '-') + "1", variables, 0), std::nullopt);
  EXPECT_EQ(evaluate_arithmetic(std::string(500, '(') + "1" + std::string(500, ')'), variables, 0),
            std::nullopt);
}

}  // namespace
}  // namespace tesmari::engine::recipe
