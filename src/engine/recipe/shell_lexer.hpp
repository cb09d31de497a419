#pragma once
// The tokens of a bash script, read over the whole text as bash reads them: words with
// their quotes ('…', "…", $'…', backslashes) and expansions ($NAME, ${…}, $(…), `…`,
// $((…))), which may run over several lines; comments; a backslash before a line feed,
// which joins the lines with nothing between them; operators; compound array values
// "NAME=(…)"; and the bodies of here documents, which are data and never tokens.
// Reserved words are words here: the grammar (shell_grammar) knows them by place.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recipe/shell_syntax.hpp"

namespace tesmari::engine::recipe {

// The deepest the script's constructs may nest (quotes and expansions in one another,
// compound commands, conditions, arithmetic), so that no script can exhaust the stack.
inline constexpr std::size_t kMaxShellNesting = 100;

struct ShellSyntaxError {
  std::size_t offset = 0;
  std::string message;
};

struct ShellToken {
  enum class Kind : std::uint8_t { Word, Operator, Newline, End };
  Kind kind = Kind::End;
  std::string op;          // of an operator: ";", "&&", "<<", "((", ...
  ShellWord word;          // of a word
  bool has_fd = false;     // a redirection with a file number written in front ("2>")
  std::size_t offset = 0;  // in the script
  std::size_t begin = 0;   // in the lexer's source
  std::size_t end = 0;
};

class ShellLexer {
 public:
  // Reads `source`, which stands at `base` in the script: its tokens stand at `base` plus
  // their place in `source` when `exact`, else all at `base`. `depth` counts the nesting
  // that holds `source` already.
  ShellLexer(std::string_view source, std::size_t base, bool exact, std::size_t depth);

  std::expected<ShellToken, ShellSyntaxError> next();
  // The word after "=~" in "[[ … ]]", in which parentheses and "|" are characters.
  std::expected<ShellToken, ShellSyntaxError> next_regex_word();
  // The expression of "(( … ))" once its "((" is read, up to the "))" that closes it.
  std::expected<std::string, ShellSyntaxError> arithmetic_command();
  // The body of a here document begins after the next line feed; it ends at a line that
  // is `delimiter` (after leading tabs when `strip_tabs`).
  void expect_here_document(std::string delimiter, bool strip_tabs);

  std::size_t offset_of(std::size_t position) const { return exact_ ? base_ + position : base_; }
  std::size_t position() const { return pos_; }
  std::string_view source() const { return src_; }

 private:
  struct HereDocument {
    std::string delimiter;
    bool strip_tabs = false;
  };

  std::expected<ShellToken, ShellSyntaxError> next_token();
  int peek();
  int peek_at(std::size_t ahead);
  void skip_continuations();
  bool at_line_end_cr();
  void skip_blanks_and_comments();
  void read_here_documents();
  std::expected<std::string, ShellSyntaxError> read_operator();
  std::expected<ShellWord, ShellSyntaxError> read_word(bool regex);
  std::expected<void, ShellSyntaxError> read_array(ShellWord& word);
  std::expected<void, ShellSyntaxError> read_single_quoted(std::vector<ShellWordPart>& parts);
  std::expected<void, ShellSyntaxError> read_ansi_c_quoted(std::vector<ShellWordPart>& parts);
  std::expected<void, ShellSyntaxError> read_double_quoted(std::vector<ShellWordPart>& parts);
  std::expected<void, ShellSyntaxError> read_dollar(std::vector<ShellWordPart>& parts,
                                                    bool in_double_quotes);
  std::expected<void, ShellSyntaxError> read_braced_param(std::vector<ShellWordPart>& parts,
                                                          std::size_t start, bool in_double_quotes);
  std::expected<ShellWordPtr, ShellSyntaxError> read_operand(std::string_view ends,
                                                             bool in_double_quotes);
  std::expected<std::string, ShellSyntaxError> read_raw_until(std::string_view ends);
  std::expected<void, ShellSyntaxError> read_backquoted(std::vector<ShellWordPart>& parts,
                                                        bool in_double_quotes);
  std::expected<void, ShellSyntaxError> read_substitution(std::vector<ShellWordPart>& parts,
                                                          std::size_t start, std::size_t open,
                                                          bool in_double_quotes);
  std::expected<std::size_t, ShellSyntaxError> substitution_end(std::size_t inner);
  std::expected<std::size_t, ShellSyntaxError> arithmetic_end(std::size_t inner);
  std::unexpected<ShellSyntaxError> error(std::string message) const;
  std::expected<void, ShellSyntaxError> enter();
  void leave() { --depth_; }

  std::string_view src_;
  std::size_t base_ = 0;
  bool exact_ = false;
  std::size_t depth_ = 0;
  std::size_t pos_ = 0;
  std::vector<HereDocument> here_documents_;
};

}  // namespace tesmari::engine::recipe
