/*
 * Checks that set_flag edits an argument list in place: it overwrites the word after the first
 * exact match, leaves a flag without a value alone, and does not take "--port=1" for "--port".
 */
#include "engine/recipe/set_flag.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

using Args = std::vector<std::string>;

TEST(SetFlag, ReplacesTheFirstValueKeepsATrailingFlagAndAppendsAMissingOne) {
  struct Case {
    Args before;
    Args after;
  };
  const Case cases[] = {
      {{"serve", "--port", "1", "--port", "2"}, {"serve", "--port", "9", "--port", "2"}},
      {{"serve", "--port"}, {"serve", "--port"}},
      {{"serve", "--port=1"}, {"serve", "--port=1", "--port", "9"}},
      {{}, {"--port", "9"}},
  };
  for (const Case& c : cases) {
    Args args = c.before;
    set_flag(args, "--port", "9");
    EXPECT_EQ(args, c.after);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
