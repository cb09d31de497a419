#include "engine/recipe/shell_words.hpp"

#include <gtest/gtest.h>

#include "support/case_label.hpp"

namespace tesmari::engine::recipe {
namespace {

using Words = std::vector<std::string>;

TEST(ShellSplit, KnowsQuotesAndTheEscapesOfDoubleQuotes) {
  struct Case {
    std::string_view text;
    Words words;
  };
  const Case cases[] = {
      {R"(vllm serve "org/model 8B" --x 'a "b"')",
       {"vllm", "serve", "org/model 8B", "--x", R"(a "b")"}},
      // Inside double quotes a backslash escapes '"', '\', '$' and '`', as in a shell, and
      // stays before any other character; elsewhere it is an ordinary character.
      {R"(--config "{\"a\": 1}")", {"--config", R"({"a": 1})"}},
      {R"("\\ \$x \`y\` \n" 'a\"b' c\"d e")", {R"(\ $x `y` \n)", R"(a\"b)", R"(c\d e)"}},
      {R"(C:\models\a.gguf)", {R"(C:\models\a.gguf)"}},
      {"a  ''  b", {"a", "b"}},
      {"a\tb", {"a", "b"}},
      {" \t  ", {}},
      {"", {}},
      // Quotes join with neighbouring text into one word.
      {R"(--x="a b"c)", {"--x=a bc"}},
      // An unclosed quote runs to the end, separators included.
      {"a 'b c", {"a", "b c"}},
      // Line feeds and carriage returns are ordinary characters.
      {"a\nb\r c", {"a\nb\r", "c"}},
      {"\xC3\xA9t\xC3\xA9 'caf\xC3\xA9 au lait'", {"\xC3\xA9t\xC3\xA9", "caf\xC3\xA9 au lait"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::one_line(c.text));
    EXPECT_EQ(shell_split(c.text), c.words);
  }
}

TEST(ShellQuote, LeavesPlainWordsAndSingleQuotesTheRest) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"abc-1.5/x:y=z_", "abc-1.5/x:y=z_"},
      {"a b", "'a b'"},
      {"", "''"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
      {"$HOME", "'$HOME'"},
      {R"({"a": 1})", R"('{"a": 1}')"},
      {"it's", R"('it'\''s')"},
  };
  for (const auto& [word, quoted] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(shell_quote(word), quoted);
  }
}

TEST(ShellQuote, SplitsBackToTheSameWord) {
  for (const std::string_view word :
       {"plain", "a b", "tab\there", R"(say "hi")", R"(C:\m\a b.gguf)", "x=\"1 2\"", "\xC3\xA9 t",
        "line\nfeed", "--flag"}) {
    SCOPED_TRACE(test_support::one_line(word));
    EXPECT_EQ(shell_split(shell_quote(word)), Words{std::string(word)});
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
