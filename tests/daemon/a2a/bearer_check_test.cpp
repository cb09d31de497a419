#include "daemon/a2a/bearer_check.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tesmari::daemon::a2a {
namespace {

TEST(BearerCheckTest, OnlyTheExactSchemeAndTokenPass) {
  struct Case {
    std::optional<std::string> header;
    bool passes;
  };
  const Case cases[] = {
      {"Bearer tok", true},
      {"bearer tok", true},
      {"BEARER tok", false},
      {"Bearer  tok", false},
      {"Bearer tok ", false},
      {"Bearer to", false},
      {"Bearer tokk", false},
      {"Basic tok", false},
      {"Bearer", false},
      {std::nullopt, false},
      {std::string("Bearer tok\x7f", 11), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bearer_matches(c.header, "tok"), c.passes) << c.header.value_or("(none)");
  }
  // A tab is visible enough; it is part of the compared token.
  EXPECT_TRUE(bearer_matches("Bearer a\tb", "a\tb"));
  // A byte outside visible ASCII counts as no header at all, even when the token has it.
  EXPECT_FALSE(bearer_matches("Bearer t\xc3\xb6k", "t\xc3\xb6k"));
}

}  // namespace
}  // namespace tesmari::daemon::a2a
