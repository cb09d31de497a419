/*
 * Pins down how shell_quote writes a word for a shell command line, from two sides. A table fixes
 * the exact text, so that plain words stay bare and the others get single quotes. A round trip
 * then gives the quoted text to ShellLexer and expects the same word back.
 */
#include "engine/recipe/shell_quote.hpp"

#include <gtest/gtest.h>

#include "engine/recipe/shell_lexer.hpp"
#include "support/case_label.hpp"

namespace tesmari::engine::recipe {
namespace {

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

// bash reads the quoted text back as the one word, whatever it holds.
TEST(ShellQuote, ReadsBackAsTheSameWord) {
  for (const std::string_view word :
       {"plain", "a b", "tab\there", R"(say "hi")", R"(C:\m\a b.gguf)", "x=\"1 2\"", "\xC3\xA9 t",
        "line\nfeed", "--flag", "it's", "$HOME `x` $(y)"}) {
    SCOPED_TRACE(test_support::one_line(word));
    const std::string quoted = shell_quote(word);
    ShellLexer lexer(quoted, 0, true, 0);
    const auto token = lexer.next();
    ASSERT_TRUE(token);
    ASSERT_EQ(token->kind, ShellToken::Kind::Word);
    std::string text;
    for (const ShellWordPart& part : token->word.parts) {
      // The quoted form of it's is built from several pieces, so the word may come back in more
      // than one part. Each has to be a ShellLiteral: another kind would mean that text such as
      // $HOME had stayed open to expansion.
      const auto* literal = std::get_if<ShellLiteral>(&part);
      ASSERT_NE(literal, nullptr);
      text += literal->text;
    }
    EXPECT_EQ(text, word);
    // A blank left outside the quotes would show up here as a second word.
    EXPECT_EQ(lexer.next()->kind, ShellToken::Kind::End);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
