/*
 * Checks the two steps of reading a NAME=value line: which names are accepted, and how the value
 * is cut out. Names are wider than bash's own, since a leading digit and letters outside ASCII
 * pass. The value is all that follows the first "=", trimmed and freed of one pair of quotes, with
 * no expansion or splitting.
 */
#include "engine/recipe/shell_assignment.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

TEST(ShellIdentifier, AcceptsUnicodeLettersNumbersAndUnderscore) {
  for (const std::string_view name :
       {"A", "_", "1X", "MODEL_DIR", "caf\xC3\xA9", "\xE5\x90\x8D\xE5\x89\x8D",  // 名前
        "\xD9\xA3x",                                                             // Arabic-Indic 3
        "\xE2\x85\xAB",                                                          // Roman numeral 12
        "x\xC2\xB2"}) {                                                          // superscript 2
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_shell_identifier(name));
  }
  // The last entry is a byte that never occurs in valid UTF-8, so malformed text is refused as
  // well.
  for (const std::string_view name :
       {"", "A-B", "A B", "A.B", "$A", "\xF0\x9F\x98\x80", "A\xC2\xA0", "\xFF"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_shell_identifier(name));
  }
}

TEST(ParseAssignment, ReadsNameAndValue) {
  struct Case {
    std::string_view text;
    std::optional<ShellAssignment> expected;
  };
  // Quotes go only when the value both starts and ends with the same one. X=' therefore keeps its
  // single quote, and "a" # note keeps both because it ends in another character. A space before
  // "=" belongs to the name and makes it invalid.
  const Case cases[] = {
      {R"(MODEL="org/model-8B")", ShellAssignment{"MODEL", "org/model-8B"}},
      {"X=''", ShellAssignment{"X", ""}},
      {"X='", ShellAssignment{"X", "'"}},
      {"X=", ShellAssignment{"X", ""}},
      {"1X=2", ShellAssignment{"1X", "2"}},
      {"X=  spaced value \t", ShellAssignment{"X", "spaced value"}},
      // Only one layer of matching quotes goes; nothing inside is interpreted.
      {R"(X="'a'")", ShellAssignment{"X", "'a'"}},
      {R"(X="a" # note)", ShellAssignment{"X", R"("a" # note)"}},
      {R"(X='a")", ShellAssignment{"X", R"('a")"}},
      {"X=$HOME/a\\b", ShellAssignment{"X", "$HOME/a\\b"}},
      {"A=b=c", ShellAssignment{"A", "b=c"}},
      {"CUDA_VISIBLE_DEVICES=0 vllm serve m",
       ShellAssignment{"CUDA_VISIBLE_DEVICES", "0 vllm serve m"}},
      {"=x", std::nullopt},
      {"A-B=1", std::nullopt},
      {"FOO =1", std::nullopt},
      {"A B=1", std::nullopt},
      {"no assignment", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_assignment(c.text), c.expected);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
