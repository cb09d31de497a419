/*
 * Checks two rewrites of a JSON request body: one settles max_tokens from the model's context
 * size, the other replaces one reasoning effort by another. Both functions return the new body, or
 * std::nullopt when there is nothing to rewrite, so an empty expectation means that the body stays
 * as it is, which includes bodies that are no JSON object.
 */
#include "daemon/proxy/mlx_vlm_limits.hpp"

#include <gtest/gtest.h>

namespace tesmari::daemon::proxy {
namespace {

TEST(FillMaxTokens, FitsTheLimitToTheContext) {
  struct Case {
    std::optional<std::int64_t> context;
    const char* body;
    std::optional<std::string> expected;
  };
  // The cases fit a default of half the context, capped at 16384: 8192 gives 4096, and 65536 gives
  // 16384 instead of 32768. A context of 1, whose half rounds down to 0, gives 16384 just as a
  // missing context does.
  const Case cases[] = {
      {8192, R"({})", R"({"max_tokens":4096})"},
      {8192, R"({"max_tokens":1000})", std::nullopt},
      {8192, R"({"max_tokens":9000})", R"({"max_tokens":4096})"},
      {8192, R"({"max_tokens":9000,"max_completion_tokens":2000})",
       R"({"max_completion_tokens":2000,"max_tokens":2000})"},
      {8192, R"({"max_completion_tokens":2000})",
       R"({"max_completion_tokens":2000,"max_tokens":2000})"},
      {8192, R"({"max_output_tokens":100000})",
       R"({"max_output_tokens":100000,"max_tokens":4096})"},
      {65536, R"({})", R"({"max_tokens":16384})"},
      {std::nullopt, R"({})", R"({"max_tokens":16384})"},
      {std::nullopt, R"({"max_tokens":100000})", std::nullopt},
      {1, R"({})", R"({"max_tokens":16384})"},
      // A fraction counts as missing; a negative limit stays.
      {8192, R"({"max_tokens":512.5})", R"({"max_tokens":4096})"},
      {8192, R"({"max_tokens":-5})", std::nullopt},
      // Numbers a double would write otherwise: -0 is the integer 0, an exponent form and
      // an integer past 64 bits count as missing; the others stay as they were written.
      {8192, R"({"max_tokens":-0})", std::nullopt},
      {8192, R"({"max_tokens":1E2,"top_k":-0,"seed":18446744073709551617})",
       R"({"max_tokens":4096,"seed":18446744073709551617,"top_k":-0})"},
      {8192, R"({"max_tokens":18446744073709551617})", R"({"max_tokens":4096})"},
      {8192, R"([])", std::nullopt},
      {8192, "text", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_max_tokens(c.body, c.context), c.expected)
        << c.body << " with context " << c.context.value_or(-1);
  }
}

TEST(MapReasoningEffort, OnlyExactHighBecomesXhigh) {
  // The rewritten body is serialized with its members sorted, so b comes first although the input
  // has it last.
  EXPECT_EQ(map_reasoning_effort(R"({"reasoning_effort":"high","b":1})"),
            R"({"b":1,"reasoning_effort":"xhigh"})");
  // The last entry is bare text without JSON quotes, so it covers a body that does not parse.
  for (const char* body :
       {R"({"reasoning_effort":"High"})", R"({"reasoning_effort":"low"})",
        R"({"reasoning_effort":"xhigh"})", R"({"reasoning_effort":1})", R"({})", "high"}) {
    EXPECT_EQ(map_reasoning_effort(body), std::nullopt) << body;
  }
}

}  // namespace
}  // namespace tesmari::daemon::proxy
