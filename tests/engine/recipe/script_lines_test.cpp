#include "engine/recipe/script_lines.hpp"

#include <gtest/gtest.h>

#include "support/case_label.hpp"

namespace tesmari::engine::recipe {
namespace {

TEST(ScriptLines, JoinsContinuationsAndDropsComments) {
  struct Case {
    std::string_view text;
    std::vector<ScriptLine> lines;
  };
  const Case cases[] = {
      {"a \\\n  b\nc", {{"a    b", 1, 2}, {"c", 3, 3}}},
      // A comment's trailing backslash continues nothing.
      {"a \\\n  # b \\\n  # c\nd\n", {{"a    ", 1, 2}, {"  ", 3, 3}, {"d", 4, 4}}},
      {"#!/bin/bash\nA=\"x\"   # note\nB=x#y;# z\n",
       {{"", 1, 1}, {"A=\"x\"   ", 2, 2}, {"B=x#y;", 3, 3}}},
      // Quotes and escapes keep a "#" from starting a comment; "$#" and "${#A}" are no
      // comments either.
      {R"(a "b # \" # c" 'd # e' $# ${#A} f\#g)",
       {{R"(a "b # \" # c" 'd # e' $# ${#A} f\#g)", 1, 1}}},
      // A quote left open closes at the end of its line.
      {"a 'b\n# c\n", {{"a 'b", 1, 1}, {"", 2, 2}}},
      // A backslash that ends the text is dropped; only backslash and line feed join.
      {"a \\", {{"a ", 1, 1}}},
      {"a \\\r\nb\r\n", {{"a \\", 1, 1}, {"b", 2, 2}}},
      {"\n\n", {{"", 1, 1}, {"", 2, 2}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::one_line(c.text));
    EXPECT_EQ(script_lines(c.text), c.lines);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
