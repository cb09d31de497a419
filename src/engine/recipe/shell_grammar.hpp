#pragma once
// A bash script read by the shell's grammar (over the tokens of shell_lexer): simple
// commands with their NAME=value words and redirections, pipelines, lists ";", "&",
// "&&", "||", the compound commands if/elif/else, case, for, while, until, select,
// "{ … }", "( … )", "[[ … ]]", "(( … ))", and function definitions.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/recipe/shell_lexer.hpp"
#include "engine/recipe/shell_syntax.hpp"

namespace tesmari::engine::recipe {

// Reads a script one complete command (a list that a line feed ends) at a time, as bash
// reads and runs it: what comes before a syntax error runs although the error ends the
// script.
class ShellParser {
 public:
  // `source` stands at `base` in the script (see ShellLexer); `depth` is the nesting that
  // holds it already.
  ShellParser(std::string_view source, std::size_t base, bool exact, std::size_t depth);

  // The next complete command; nothing once the text is read.
  std::expected<std::optional<ShellList>, ShellSyntaxError> next_command();

 private:
  const ShellToken& peek();
  ShellToken take();
  bool peek_is_word(std::string_view text);
  bool peek_is_op(std::string_view op);
  bool peek_is_redirection();
  bool peek_ends_list();
  void skip_newlines();
  void expect_word(std::string_view text);
  void expect_op(std::string_view op);
  void fail(std::string message);
  void fail_near(const ShellToken& token);
  bool enter();
  void leave() { --depth_; }
  // Where the next token stands, for the source of what begins with it.
  struct Mark {
    std::size_t begin = 0;   // in the source
    std::size_t offset = 0;  // in the script
  };
  Mark mark();
  ShellSource source_from(Mark first, bool drop_separator = false) const;

  ShellList parse_compound_list();
  ShellAndOr parse_and_or();
  ShellPipeline parse_pipeline();
  ShellCommand parse_command();
  ShellCommand parse_simple_command();
  ShellCommand parse_function(ShellToken name, Mark first);
  ShellCommand parse_function_keyword();
  ShellIf parse_if();
  ShellLoop parse_loop();
  ShellCommand parse_for();
  ShellSelect parse_select();
  // "NAME [in WORDS]; do LIST done" of `for` and `select`, after the keyword at `keyword`.
  ShellFor parse_named_loop(Mark keyword);
  ShellCase parse_case();
  ShellGroup parse_group(bool subshell);
  ShellConditional parse_conditional();
  // "||" of "&&" lists when `any`, else "&&" of single conditions.
  std::shared_ptr<const ShellCondition> parse_condition_list(bool any);
  std::shared_ptr<const ShellCondition> parse_condition_not();
  std::shared_ptr<const ShellCondition> parse_condition_primary();
  ShellRedirect parse_redirection();
  std::vector<ShellWord> parse_words_until_separator();

  ShellLexer lexer_;
  std::optional<ShellToken> peeked_;
  std::size_t last_end_ = 0;  // in the source: past the last token taken
  std::size_t depth_ = 0;
  std::optional<ShellSyntaxError> error_;
};

// Whether `word` is an assignment "NAME=…", "NAME+=…", "NAME[…]=…" (or one with a
// compound array value).
bool is_assignment_word(const ShellWord& word);

}  // namespace tesmari::engine::recipe
