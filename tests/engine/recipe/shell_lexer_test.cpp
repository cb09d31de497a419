#include "engine/recipe/shell_lexer.hpp"

#include <gtest/gtest.h>

#include "support/case_label.hpp"
#include "util/overloaded.hpp"

namespace tesmari::engine::recipe {
namespace {

using Tokens = std::vector<std::string>;

// A word with its quotes removed and each expansion shown as <as written>.
std::string shown(const ShellWord& word) {
  std::string text;
  for (const ShellWordPart& part : word.parts) {
    std::visit(
        util::Overloaded{
            [&](const ShellLiteral& literal) { text += literal.text; },
            [&](const ShellParam& param) { text += "<" + param.raw + ">"; },
            [&](const ShellSubstitution& substitution) { text += "<" + substitution.raw + ">"; },
            [&](const ShellArithmetic& arithmetic) { text += "<" + arithmetic.raw + ">"; },
        },
        part);
  }
  if (word.array) {
    text += "(";
    for (std::size_t i = 0; i < word.array->size(); ++i) {
      text += (i > 0 ? "|" : "") + shown((*word.array)[i]);
    }
    text += ")";
  }
  return text;
}

// The tokens of `text`, or "error: …" at the first fault.
Tokens tokens(std::string_view text) {
  Tokens out;
  ShellLexer lexer(text, 0, true, 0);
  while (true) {
    const auto token = lexer.next();
    if (!token) {
      out.push_back("error: " + token.error().message);
      return out;
    }
    switch (token->kind) {
      case ShellToken::Kind::End:
        return out;
      case ShellToken::Kind::Newline:
        out.emplace_back("\\n");
        break;
      case ShellToken::Kind::Operator:
        out.push_back((token->has_fd ? "fd" : "") + token->op);
        break;
      case ShellToken::Kind::Word:
        out.push_back(shown(token->word));
        break;
    }
  }
}

// Quotes, escapes and comments as bash reads them, over lines where quotes and
// expansions run over them.
TEST(ShellLexer, ReadsWordsAsBashReadsThem) {
  struct Case {
    std::string_view text;
    Tokens tokens;
  };
  const Case cases[] = {
      {R"(vllm serve "org/model 8B" --x 'a "b"')",
       {"vllm", "serve", "org/model 8B", "--x", R"(a "b")"}},
      // Outside quotes a backslash keeps the character after it, a quote included.
      {R"(--kw {\"enable_thinking\":false} --alias it\'s my\ model C:\m\a)",
       {"--kw", R"({"enable_thinking":false})", "--alias", "it's", "my model", "C:ma"}},
      // Inside double quotes it escapes only $ ` " \ and the line feed.
      {R"("\\ \$x \`y\` \n" "{\"a\": 1}")", {R"(\ $x `y` \n)", R"({"a": 1})"}},
      // Single quotes keep everything, $ included; $'…' reads C escapes.
      {R"('pre$KEY' $'a\tb\x41\'c')", {"pre$KEY", "a\tbA'c"}},
      // A "#" that begins a word starts a comment to the end of its line.
      {"a # b 'c\nd#e \"#\" '#'", {"a", "\\n", "d#e", "#", "#"}},
      // A backslash before a line feed joins the lines with nothing between.
      {"-c 40\\\n96 a \\\n  b", {"-c", "4096", "a", "b"}},
      // Quotes and expansions run over lines.
      {"--x '{\n  \"n\": 3\n}' --y", {"--x", "{\n  \"n\": 3\n}", "--y"}},
      {"A=\"--a 1\n--b\" $(echo \"a)\"\n) ${X:-\n}",
       {"A=--a 1\n--b", "<$(echo \"a)\"\n)>", "<${X:-\n}>"}},
      // Expansions, one part each.
      {"$A${B}x$1 $@ $((1 + (2))) `date` <(cat f) ${A[@]} ${#A} $",
       {"<$A><${B}>x<$1>", "<$@>", "<$((1 + (2)))>", "<`date`>", "<<(cat f)>", "<${A[@]}>",
        "<${#A}>", "$"}},
      // Operators and file numbers of redirections.
      {"a&&b||c|d;e&f 2>&1 >log <<<x |& g;;",
       {"a", "&&",   "b", "||", "c",   "|",   "d", ";",  "e", "&",
        "f", "fd>&", "1", ">",  "log", "<<<", "x", "|&", "g", ";;"}},
      // A compound array value runs over lines and holds comments.
      {"ARGS=(\n  --a 1   # one\n  \"b c\"\n)\nx", {"ARGS=(--a|1|b c)", "\\n", "x"}},
      {"A+=(x) A[1]=(y)", {"A+=(x)", "A[1]=(y)"}},
      // A carriage return before a line feed ends a word as a blank does; one that a
      // backslash escapes is a character.
      {"a b\r\nc \\\r\n", {"a", "b", "\\n", "c", "\r", "\\n"}},
      // A backslash that ends the text is dropped.
      {"a \\", {"a"}},
      {"a\\", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::one_line(c.text));
    EXPECT_EQ(tokens(c.text), c.tokens);
  }
}

// The body of a here document is data: the next token after it is the line after its
// delimiter.
TEST(ShellLexer, SkipsHereDocumentBodies) {
  const auto read = [](std::string_view text, std::string delimiter, bool strip_tabs) {
    ShellLexer lexer(text, 0, true, 0);
    Tokens out;
    out.push_back(shown(lexer.next()->word));  // cat
    out.push_back(lexer.next()->op);           // << or <<-
    lexer.next();                              // the delimiter word
    lexer.expect_here_document(std::move(delimiter), strip_tabs);
    for (auto token = lexer.next(); token && token->kind != ShellToken::Kind::End;
         token = lexer.next()) {
      out.push_back(token->kind == ShellToken::Kind::Newline ? "\\n" : shown(token->word));
    }
    return out;
  };
  EXPECT_EQ(read("cat <<EOF\nexport X=1 'a\nEOF\nollama serve", "EOF", false),
            (Tokens{"cat", "<<", "\\n", "ollama", "serve"}));
  EXPECT_EQ(read("cat <<-END\n\tvllm serve x\n\tEND\r\nnext", "END", true),
            (Tokens{"cat", "<<-", "\\n", "next"}));
  // Without its delimiter the body runs to the end.
  EXPECT_EQ(read("cat <<EOF\nvllm serve x\n", "EOF", false), (Tokens{"cat", "<<", "\\n"}));
}

TEST(ShellLexer, ReportsUnclosedQuotesAndDeepNesting) {
  EXPECT_EQ(tokens("a 'b").back(), "error: unexpected end of the script: a ' is not closed");
  EXPECT_EQ(tokens("a \"b").back(), "error: unexpected end of the script: a \" is not closed");
  EXPECT_EQ(tokens("$(a").back(), "error: unexpected end of the script: a $( is not closed");
  EXPECT_EQ(tokens("${A:-x").back(), "error: unexpected end of the script: a ${ is not closed");
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "${A:-";
  EXPECT_EQ(tokens(deep).back(), "error: the script nests deeper than 100 levels");
  std::string substitutions;
  for (int i = 0; i < 200; ++i) substitutions += "$(";
  EXPECT_EQ(tokens(substitutions).back(), "error: the script nests deeper than 100 levels");
}

TEST(ShellLexer, PlacesTokensInTheScript) {
  ShellLexer exact("ab\n  cd", 100, true, 0);
  EXPECT_EQ(exact.next()->offset, 100u);
  exact.next();
  EXPECT_EQ(exact.next()->offset, 105u);
  // A text that is not the script's own (an eval's) places everything where it stands.
  ShellLexer placed("ab cd", 7, false, 0);
  placed.next();
  EXPECT_EQ(placed.next()->offset, 7u);
}

}  // namespace
}  // namespace tesmari::engine::recipe
