/*
 * Cuts bash source into tokens, one for each call of next(): blanks and comments are stepped over,
 * then a line feed, an operator or a word is read. A word is a list of parts gathered by readers
 * that call one another, since quotes, "${…}" and array values can hold further words. They share
 * one cursor, pos_, which is also the place an error reports, so some failures set it back to the
 * opening character first. The inside of a command substitution is not tokenised here but cut out
 * as text together with its offset. Here-documents must be announced before the line feed that
 * ends their line is read, because reading that line feed skips their bodies.
 */
#include "engine/recipe/shell_lexer.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "engine/recipe/shell_names.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

// Takes the int that peek() gives, so the -1 that marks the end of the text is simply no digit.
bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}

// The characters that end a word outside quotes.
bool is_metachar(int c) {
  // The end of the text (-1) and a carriage return are not among these, so the callers test for
  // both on their own.
  return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' ||
         c == '>' || c == '(' || c == ')';
}

// Joins neighbours of the same quoting: ab'c''d' becomes two parts, unquoted "ab" and quoted "cd".
// The joining also keeps a word that is read character by character in one part, which
// is_array_prefix relies on. An empty text still adds a part when there is nothing to join, and
// that is how '' and "" become words.
void append_literal(std::vector<ShellWordPart>& parts, std::string_view text, bool quoted) {
  if (!parts.empty()) {
    if (auto* last = std::get_if<ShellLiteral>(&parts.back()); last && last->quoted == quoted) {
      last->text.append(text);
      return;
    }
  }
  parts.emplace_back(ShellLiteral{std::string(text), quoted});
}

void append_char(std::vector<ShellWordPart>& parts, char c, bool quoted) {
  append_literal(parts, std::string_view(&c, 1), quoted);
}

// Whether the word read so far is "NAME=", "NAME+=" or "NAME[...]=": the "(" after it
// opens a compound array value.
bool is_array_prefix(const ShellWord& word) {
  if (word.parts.size() != 1) return false;
  const auto* literal = std::get_if<ShellLiteral>(&word.parts.front());
  if (literal == nullptr || literal->quoted) return false;
  const auto head = assignment_head(literal->text);
  // Nothing may follow the sign yet: in "x=" the value starts at 2, which is the length, while in
  // "x=1" it starts at 2 of 3 and a "(" there opens no array.
  return head && head->value_start == literal->text.size();
}

// The value of "\x" in $'…' for the escape letters that name one character.
std::optional<char> simple_escape(char c) {
  switch (c) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'e':
    case 'E':
      return '\x1b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    case '\\':
    case '\'':
    case '"':
    case '?':
      return c;
    default:
      // Numeric and control escapes (\x41, \101, \cA) end up here too; read_ansi_c_quoted reads
      // them itself, because they take more characters.
      return std::nullopt;
  }
}

// The forms "${X-w}", "${X=w}", "${X+w}" and "${X?w}" (and their ":" forms) by their sign.
std::optional<ShellParamOp> value_test(int c) {
  switch (c) {
    case '-':
      return ShellParamOp::Default;
    case '=':
      return ShellParamOp::Assign;
    case '+':
      return ShellParamOp::Alternative;
    case '?':
      return ShellParamOp::Error;
    default:
      return std::nullopt;
  }
}

// The -1 for a character that is no hex digit is what ends the run of digits in
// read_ansi_c_quoted.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Operators, longest first so that the longest one that fits is taken.
constexpr std::array<std::string_view, 24> kOperators = {
    ";;&", "<<-", "<<<", "&>>", ";;", ";&", "&&", "||", "|&", "&>", "<<", "<&",
    "<>",  ">>",  ">&",  ">|",  "((", ";",  "&",  "|",  "<",  ">",  "(",  ")"};

}  // namespace

ShellLexer::ShellLexer(std::string_view source, std::size_t base, bool exact, std::size_t depth)
    : src_(source), base_(base), exact_(exact), depth_(depth) {}

// The error points at pos_ as it is now, so a caller that wants to report an earlier place has to
// move pos_ there before the call.
std::unexpected<ShellSyntaxError> ShellLexer::error(std::string message) const {
  return std::unexpected(ShellSyntaxError{offset_of(pos_), std::move(message)});
}

// Bounds the recursion of the readers, which would otherwise use stack for every level a script
// nests. One construct may cost several levels: "${X:-w}" enters once in read_braced_param and
// once more in read_operand. The matching leave() is called on success; a return with an error
// leaves the count raised.
std::expected<void, ShellSyntaxError> ShellLexer::enter() {
  if (++depth_ > kMaxShellNesting) {
    return error(fmt::format("the script nests deeper than {} levels", kMaxShellNesting));
  }
  return {};
}

// A backslash right before a line feed joins two lines, so both characters vanish wherever the
// text is read through peek(). Code that looks at src_ directly, as for '…' and comments, keeps
// them.
void ShellLexer::skip_continuations() {
  while (pos_ + 1 < src_.size() && src_[pos_] == '\\' && src_[pos_ + 1] == '\n') pos_ += 2;
}

// Moves pos_ past line continuations, so that afterwards it stands exactly on the character
// returned. Callers that step with ++pos_ depend on this. The cast keeps bytes from 0x80 up
// positive, apart from the -1 of the end.
int ShellLexer::peek() {
  skip_continuations();
  return pos_ < src_.size() ? static_cast<unsigned char>(src_[pos_]) : -1;
}

// Looks ahead without moving pos_ and counts characters as the shell sees them: with "<", a
// continuation and "(" in the text, peek_at(1) is "(" although it stands three bytes on.
int ShellLexer::peek_at(std::size_t ahead) {
  std::size_t at = pos_;
  for (std::size_t step = 0;; ++step) {
    while (at + 1 < src_.size() && src_[at] == '\\' && src_[at + 1] == '\n') at += 2;
    if (at >= src_.size()) return -1;
    if (step == ahead) return static_cast<unsigned char>(src_[at]);
    ++at;
  }
}

// A carriage return right before a line feed ends a word as a blank would: scripts saved
// with Windows line ends read as their author meant them.
bool ShellLexer::at_line_end_cr() {
  // A carriage return anywhere else, even as the last byte of the text, stays an ordinary
  // character of a word.
  return pos_ + 1 < src_.size() && src_[pos_] == '\r' && src_[pos_ + 1] == '\n';
}

// Stops on a line feed without taking it, so a comment at the end of a line does not swallow the
// Newline token. It runs where a word could begin, which is why the "#" of "a#b" starts no
// comment.
void ShellLexer::skip_blanks_and_comments() {
  while (true) {
    const int c = peek();
    if (c == ' ' || c == '\t' || (c == '\r' && at_line_end_cr())) {
      ++pos_;
    } else if (c == '#') {
      // Searches the raw text, so a backslash at the end of a comment does not carry the comment
      // on to the next line.
      const std::size_t end = src_.find('\n', pos_);
      pos_ = end == std::string_view::npos ? src_.size() : end;
    } else {
      return;
    }
  }
}

// Several on one line are queued, and their bodies are then expected in the order of the calls.
void ShellLexer::expect_here_document(std::string delimiter, bool strip_tabs) {
  here_documents_.push_back({std::move(delimiter), strip_tabs});
}

// Runs with pos_ on the first character after the line feed. The bodies are skipped, not kept. One
// whose delimiter does not come runs to the end of the text without an error.
void ShellLexer::read_here_documents() {
  for (const HereDocument& document : here_documents_) {
    while (pos_ < src_.size()) {
      const std::size_t end = src_.find('\n', pos_);
      std::string_view line = src_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
      pos_ = end == std::string_view::npos ? src_.size() : end + 1;
      if (document.strip_tabs)
        line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
      // Lets the delimiter match in a script with Windows line ends, where the line would
      // otherwise be "EOF\r".
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line == document.delimiter) break;
    }
  }
  here_documents_.clear();
}

// Takes the first entry of kOperators that fits, so "<<-" is tried before "<<" and "<". The
// comparison goes through peek_at, which finds an operator even when a line continuation splits
// it.
std::expected<std::string, ShellSyntaxError> ShellLexer::read_operator() {
  for (const std::string_view op : kOperators) {
    bool fits = true;
    for (std::size_t i = 0; i < op.size() && fits; ++i) fits = peek_at(i) == op[i];
    if (!fits) continue;
    for (std::size_t i = 0; i < op.size(); ++i) {
      // Steps over a continuation between two characters of the operator; adding op.size() to pos_
      // would land too early there.
      peek();
      ++pos_;
    }
    return std::string(op);
  }
  return error("syntax error: no operator here");
}

std::expected<ShellToken, ShellSyntaxError> ShellLexer::next() {
  auto token = next_token();
  // The token covers begin to end in the source. For a line feed that is followed by here-document
  // bodies, the end lies past those bodies.
  if (token) token->end = pos_;
  return token;
}

// Goes round again only after a word that turned out empty; each other path returns.
std::expected<ShellToken, ShellSyntaxError> ShellLexer::next_token() {
  while (true) {
    skip_blanks_and_comments();
    ShellToken token;
    token.offset = offset_of(pos_);
    token.begin = pos_;
    const int c = peek();
    // At the end of the text the token goes back with the kind it was constructed with.
    if (c < 0) return token;
    if (c == '\n') {
      ++pos_;
      read_here_documents();
      token.kind = ShellToken::Kind::Newline;
      return token;
    }
    if (is_ascii_digit(c)) {
      // "2>file", "2>&1": a file number written right before a redirection.
      std::size_t end = pos_;
      while (end < src_.size() && is_ascii_digit(src_[end])) ++end;
      // "2>&1" gives the operator ">&" with has_fd set, and the "1" is a word of its own. "2>(" is
      // left out because ">(" opens a process substitution, and digits followed by anything else,
      // as in "12x", are read as a word below.
      if (end < src_.size() && (src_[end] == '<' || src_[end] == '>') &&
          !(end + 1 < src_.size() && src_[end + 1] == '(')) {
        pos_ = end;
        auto op = read_operator();
        if (!op) return std::unexpected(op.error());
        token.kind = ShellToken::Kind::Operator;
        token.op = std::move(*op);
        token.has_fd = true;
        return token;
      }
    }
    // "<(" and ">(" begin a word although "<" and ">" are operators, so they have to be told apart
    // before read_operator takes the sign.
    const bool substitution = (c == '<' || c == '>') && peek_at(1) == '(';
    if (is_metachar(c) && !substitution) {
      auto op = read_operator();
      if (!op) return std::unexpected(op.error());
      token.kind = ShellToken::Kind::Operator;
      token.op = std::move(*op);
      return token;
    }
    auto word = read_word(false);
    if (!word) return std::unexpected(word.error());
    // A lone backslash at the very end of the text is dropped, as bash drops it.
    if (word->parts.empty() && !word->array) continue;
    token.kind = ShellToken::Kind::Word;
    token.word = std::move(*word);
    return token;
  }
}

// For the right side of "=~", where parentheses and "|" belong to the pattern; next() would split
// them off as operators. A quoted empty pattern still has a part and passes, while a missing one
// is an error.
std::expected<ShellToken, ShellSyntaxError> ShellLexer::next_regex_word() {
  skip_blanks_and_comments();
  ShellToken token;
  token.offset = offset_of(pos_);
  token.begin = pos_;
  auto word = read_word(true);
  if (!word) return std::unexpected(word.error());
  if (word->parts.empty()) return error("syntax error: no pattern after `=~'");
  token.kind = ShellToken::Kind::Word;
  token.word = std::move(*word);
  token.end = pos_;
  return token;
}

// Expects pos_ just past the "((". In "((i+1))" the start is 2 and the end found is 7, so 7 - 2 -
// 2 = 3 characters, "i+1", are returned and pos_ becomes 7. On failure pos_ stays where it was.
std::expected<std::string, ShellSyntaxError> ShellLexer::arithmetic_command() {
  const std::size_t start = pos_;
  const auto end = arithmetic_end(start);
  if (!end) return error("syntax error: `((' without the `))' that closes it");
  pos_ = *end;
  return std::string(src_.substr(start, *end - 2 - start));
}

// Collects parts until an unquoted metacharacter, a Windows line end or the end of the text, and
// leaves that character for the next token. The result can be empty, as for a lone backslash at
// the end, and the callers check for it.
std::expected<ShellWord, ShellSyntaxError> ShellLexer::read_word(bool regex) {
  ShellWord word;
  word.offset = offset_of(pos_);
  std::size_t parens = 0;  // of a regex word
  while (true) {
    const int c = peek();
    if (c < 0 || (c == '\r' && at_line_end_cr())) break;
    // Counts the groups the pattern has opened, so a ")" that closes none of them ends the word:
    // in "( $a =~ b )" the last parenthesis is left to the grammar.
    if (regex && (c == '(' || (c == ')' && parens > 0) || c == '|')) {
      if (c == '(') ++parens;
      if (c == ')') --parens;
      append_char(word.parts, static_cast<char>(c), false);
      ++pos_;
      continue;
    }
    // Inside a group a blank is part of the pattern, so "(a b)" is one word; outside it ends the
    // word.
    if (regex && parens > 0 && (c == ' ' || c == '\t')) {
      append_char(word.parts, static_cast<char>(c), false);
      ++pos_;
      continue;
    }
    if (is_metachar(c)) {
      // Once an array has been read, word.array is set, and a second "(" ends the word instead of
      // replacing the value.
      if (c == '(' && !regex && !word.array && is_array_prefix(word)) {
        if (auto read = read_array(word); !read) return std::unexpected(read.error());
        continue;
      }
      if ((c == '<' || c == '>') && !regex && peek_at(1) == '(') {
        const std::size_t start = pos_;
        // Moves past the sign and any continuation after it, since read_substitution needs the
        // position of the "(" itself; start keeps the sign in the raw text.
        ++pos_;
        peek();
        if (auto read = read_substitution(word.parts, start, pos_, false); !read) {
          return std::unexpected(read.error());
        }
        continue;
      }
      break;
    }
    std::expected<void, ShellSyntaxError> read;
    switch (c) {
      case '\\':
        ++pos_;
        // The escaped character counts as quoted, so "\*" is no pattern. Escaped line feeds do not
        // get here, as peek() has already removed them.
        if (pos_ < src_.size()) append_char(word.parts, src_[pos_++], true);
        break;
      case '\'':
        read = read_single_quoted(word.parts);
        break;
      case '"':
        read = read_double_quoted(word.parts);
        break;
      case '`':
        read = read_backquoted(word.parts, false);
        break;
      case '$':
        read = read_dollar(word.parts, false);
        break;
      default:
        append_char(word.parts, static_cast<char>(c), false);
        ++pos_;
    }
    if (!read) return std::unexpected(read.error());
  }
  return word;
}

// Elements are whole words and may hold arrays of their own, hence the count of levels. Line feeds
// and comments between them are skipped, and an operator is an error, except for the "<(" and ">("
// of a process substitution.
std::expected<void, ShellSyntaxError> ShellLexer::read_array(ShellWord& word) {
  if (auto entered = enter(); !entered) return entered;
  ++pos_;  // "("
  std::vector<ShellWord> elements;
  while (true) {
    skip_blanks_and_comments();
    const int c = peek();
    if (c < 0) return error("syntax error: an array value without the `)' that closes it");
    if (c == '\n') {
      ++pos_;
      continue;
    }
    if (c == ')') {
      ++pos_;
      break;
    }
    if (is_metachar(c) && !((c == '<' || c == '>') && peek_at(1) == '(')) {
      return error(fmt::format("syntax error near `{}' in an array value", static_cast<char>(c)));
    }
    auto element = read_word(false);
    if (!element) return std::unexpected(element.error());
    if (!element->parts.empty() || element->array) elements.push_back(std::move(*element));
  }
  // Set even without elements, so "x=()" has an array value, unlike "x=".
  word.array = std::move(elements);
  leave();
  return {};
}

std::expected<void, ShellSyntaxError> ShellLexer::read_single_quoted(
    std::vector<ShellWordPart>& parts) {
  // Searches the raw text because nothing is special inside '…', neither a backslash nor a line
  // continuation. If the quote is not closed, pos_ still stands on the opening one, where the
  // error belongs.
  const std::size_t close = src_.find('\'', pos_ + 1);
  if (close == std::string_view::npos)
    return error("unexpected end of the script: a ' is not closed");
  append_literal(parts, src_.substr(pos_ + 1, close - pos_ - 1), true);
  pos_ = close + 1;
  return {};
}

std::expected<void, ShellSyntaxError> ShellLexer::read_ansi_c_quoted(
    std::vector<ShellWordPart>& parts) {
  const std::size_t open = pos_;
  std::string text;
  // Each escape leaves pos_ on its last character, and the step of the loop then moves on. Line
  // continuations are not removed here: a backslash before a line feed stays, as with other
  // unknown escapes.
  for (pos_ = open + 1; pos_ < src_.size(); ++pos_) {
    const char c = src_[pos_];
    if (c == '\'') {
      ++pos_;
      // bash's strings end at a NUL: what follows one in $'…' is dropped.
      append_literal(parts, text.substr(0, text.find('\0')), true);
      return {};
    }
    if (c != '\\' || pos_ + 1 >= src_.size()) {
      text += c;
      continue;
    }
    const char e = src_[++pos_];
    if (const auto simple = simple_escape(e)) {
      text += *simple;
    } else if (e == 'x' || e == 'u' || e == 'U') {
      // At most 2, 4 or 8 digits are taken, so "\x41B" is "A" followed by a plain "B", and even
      // eight digits just fit the 32 bits of value.
      const std::size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      std::uint32_t value = 0;
      std::size_t digits = 0;
      while (digits < most && pos_ + 1 < src_.size() && hex_value(src_[pos_ + 1]) >= 0) {
        value = value * 16 + static_cast<std::uint32_t>(hex_value(src_[++pos_]));
        ++digits;
      }
      // Without a digit after it the escape means nothing and both its characters are kept.
      if (digits == 0) {
        text += '\\';
        text += e;
      } else if (e == 'x') {
        text += static_cast<char>(value);
      } else {
        util::append_utf8(text, static_cast<char32_t>(value));
      }
    } else if (e >= '0' && e <= '7') {
      std::uint32_t value = static_cast<std::uint32_t>(e - '0');
      for (int more = 0;
           more < 2 && pos_ + 1 < src_.size() && src_[pos_ + 1] >= '0' && src_[pos_ + 1] <= '7';
           ++more) {
        value = value * 8 + static_cast<std::uint32_t>(src_[++pos_] - '0');
      }
      // Three octal digits can exceed a byte: \101 is 65, "A", but \777 is 511 and is cut to 255.
      text += static_cast<char>(value & 0xFF);
    } else if (e == 'c' && pos_ + 1 < src_.size()) {
      // Keeps the low five bits, which gives the control character: "\cA" is 0x41 & 0x1F = 1.
      text += static_cast<char>(src_[++pos_] & 0x1F);
    } else {
      text += '\\';
      text += e;
    }
  }
  pos_ = open;
  return error("unexpected end of the script: a $' is not closed");
}

// Also serves $"…", with pos_ on the quote in both cases. Only "$", a backquote, a backslash and
// the closing quote are special; blanks and operators are plain quoted text.
std::expected<void, ShellSyntaxError> ShellLexer::read_double_quoted(
    std::vector<ShellWordPart>& parts) {
  if (auto entered = enter(); !entered) return entered;
  const std::size_t open = pos_++;
  append_literal(parts, "", true);  // even "" is a quoted word
  while (true) {
    const int c = peek();
    if (c < 0) {
      pos_ = open;
      return error("unexpected end of the script: a \" is not closed");
    }
    if (c == '"') {
      ++pos_;
      break;
    }
    std::expected<void, ShellSyntaxError> read;
    if (c == '\\') {
      ++pos_;
      // A backslash disappears only before these four characters. In "\n" it is kept, and the "n"
      // is read on the next turn of the loop.
      if (pos_ < src_.size() && std::string_view("$`\"\\").contains(src_[pos_])) {
        append_char(parts, src_[pos_++], true);
      } else {
        append_char(parts, '\\', true);
      }
    } else if (c == '$') {
      read = read_dollar(parts, true);
    } else if (c == '`') {
      read = read_backquoted(parts, true);
    } else {
      append_char(parts, static_cast<char>(c), true);
      ++pos_;
    }
    if (!read) return read;
  }
  leave();
  return {};
}

// Called with pos_ on the "$" and chooses the reader by the character after it. Inside double
// quotes $' and $" have no meaning of their own, so there the "$" is plain text and the quote is
// left for the caller.
std::expected<void, ShellSyntaxError> ShellLexer::read_dollar(std::vector<ShellWordPart>& parts,
                                                              bool in_double_quotes) {
  const std::size_t start = pos_++;
  const int c = peek();
  if (c == '\'' && !in_double_quotes) return read_ansi_c_quoted(parts);
  if (c == '"' && !in_double_quotes) return read_double_quoted(parts);
  if (c == '{') return read_braced_param(parts, start, in_double_quotes);
  if (c == '(') {
    const std::size_t open = pos_;
    if (peek_at(1) == '(') {
      ++pos_;
      peek();
      const std::size_t inner = ++pos_;
      // Tries arithmetic first. For "$((1+2))" inner is 3 and the end is 8, so the text is "1+2"
      // and raw holds all 8 characters. arithmetic_end does not move pos_, and its error is
      // dropped here because a failure only means another reading.
      if (const auto end = arithmetic_end(inner)) {
        pos_ = *end;
        parts.emplace_back(ShellArithmetic{std::string(src_.substr(inner, *end - 2 - inner)),
                                           std::string(src_.substr(start, pos_ - start)),
                                           in_double_quotes});
        return {};
      }
      pos_ = open;  // "$((a) | b)" is a command substitution after all
    }
    return read_substitution(parts, start, open, in_double_quotes);
  }
  ShellParam param;
  param.in_double_quotes = in_double_quotes;
  if (is_shell_name_start(c)) {
    while (is_shell_name_char(peek())) param.name += src_[pos_++];
  } else if (is_ascii_digit(c) ||
             (c >= 0 && std::string_view("@*#?$!-").contains(static_cast<char>(c)))) {
    // One character only: "$12" is the parameter "1" followed by the text "2", whereas "${12}"
    // takes both digits.
    param.name = src_[pos_++];
  } else {
    // A "$" that begins nothing stands for itself, and the character after it is not consumed.
    append_char(parts, '$', in_double_quotes);
    return {};
  }
  param.raw = src_.substr(start, pos_ - start);
  parts.emplace_back(std::move(param));
  return {};
}

// start is the "$" and pos_ the "{". Reads the name, an optional subscript and then at most one
// operation, chosen by the one or two characters after the name; raw keeps the whole text as
// written.
std::expected<void, ShellSyntaxError> ShellLexer::read_braced_param(
    std::vector<ShellWordPart>& parts, std::size_t start, bool in_double_quotes) {
  if (auto entered = enter(); !entered) return entered;
  ++pos_;  // "{"
  ShellParam param;
  param.in_double_quotes = in_double_quotes;
  const auto bad = [&] {
    return error("bad substitution: " + std::string(src_.substr(start, pos_ + 1 - start)));
  };
  int c = peek();
  // "${#X}" asks for a length, but in "${#}" the "#" is itself the name of the parameter.
  if (c == '#' && peek_at(1) != '}') {
    param.op = ShellParamOp::Length;
    ++pos_;
    c = peek();
  }
  if (c == '!') {
    // What follows "!" is not taken apart: the text is read only to find the closing brace, and
    // raw is what carries it.
    param.op = ShellParamOp::Other;
    auto rest = read_raw_until("}");
    if (!rest) return std::unexpected(rest.error());
  } else {
    if (is_shell_name_start(c)) {
      while (is_shell_name_char(peek())) param.name += src_[pos_++];
    } else if (is_ascii_digit(c)) {
      while (is_ascii_digit(peek())) param.name += src_[pos_++];
    } else if (c >= 0 && std::string_view("@*#?$!-").contains(static_cast<char>(c))) {
      param.name = src_[pos_++];
    } else {
      return bad();
    }
    if (peek() == '[') {
      ++pos_;
      // Nested brackets are matched, so the subscript of "${a[b[1]]}" is "b[1]".
      auto subscript = read_raw_until("]");
      if (!subscript) return std::unexpected(subscript.error());
      if (peek() != ']') return bad();
      ++pos_;
      param.subscript = std::move(*subscript);
    }
    c = peek();
    if (c != '}' && param.op == ShellParamOp::Length) return bad();
    const auto operand = [&](std::string_view ends) -> std::expected<void, ShellSyntaxError> {
      auto word = read_operand(ends, in_double_quotes);
      if (!word) return std::unexpected(word.error());
      param.operand = std::move(*word);
      return {};
    };
    std::expected<void, ShellSyntaxError> read;
    const auto take = [&](ShellParamOp op, std::size_t length) {
      param.op = op;
      // Counts characters as peek_at does, so an operator split by a line continuation is stepped
      // over whole.
      for (std::size_t i = 0; i < length; ++i) {
        peek();
        ++pos_;
      }
    };
    const int n1 = peek_at(1);
    if (c == '}') {
      // "${X}"
    } else if (c == ':' && value_test(n1)) {
      param.colon = true;
      take(*value_test(n1), 2);
      read = operand("}");
    } else if (c == ':') {
      // Reached only when no value test follows the colon: "${X:-1}" has a default of "1", while
      // the blank in "${X: -1}" makes it a substring with the offset " -1".
      take(ShellParamOp::Substring, 1);
      auto offset = read_raw_until(":}");
      if (!offset) return std::unexpected(offset.error());
      param.offset_text = std::move(*offset);
      if (peek() == ':') {
        ++pos_;
        auto length = read_raw_until("}");
        if (!length) return std::unexpected(length.error());
        param.length_text = std::move(*length);
      }
    } else if (value_test(c)) {
      take(*value_test(c), 1);
      read = operand("}");
    } else if (c == '#' || c == '%') {
      const bool twice = n1 == c;
      take(c == '#' ? (twice ? ShellParamOp::LongPrefix : ShellParamOp::ShortPrefix)
                    : (twice ? ShellParamOp::LongSuffix : ShellParamOp::ShortSuffix),
           twice ? 2 : 1);
      read = operand("}");
    } else if (c == '/') {
      take(n1 == '/'   ? ShellParamOp::ReplaceAll
           : n1 == '#' ? ShellParamOp::ReplaceStart
           : n1 == '%' ? ShellParamOp::ReplaceEnd
                       : ShellParamOp::ReplaceFirst,
           n1 == '/' || n1 == '#' || n1 == '%' ? 2 : 1);
      // Stops at "/" or "}". In "${X//a/b}" two characters are stepped over, the pattern is "a"
      // and the replacement "b"; in "${X/a}" no "/" follows and the replacement stays unset.
      read = operand("/}");
      if (read && peek() == '/') {
        ++pos_;
        auto replacement = read_operand("}", in_double_quotes);
        if (!replacement) return std::unexpected(replacement.error());
        param.replacement = std::move(*replacement);
      }
    } else if (c == '^' || c == ',') {
      const bool twice = n1 == c;
      take(c == '^' ? (twice ? ShellParamOp::UpperAll : ShellParamOp::UpperFirst)
                    : (twice ? ShellParamOp::LowerAll : ShellParamOp::LowerFirst),
           twice ? 2 : 1);
      read = operand("}");
    } else {
      // An operation not modelled here, such as "${X@Q}", is skipped up to its closing brace and
      // kept through raw.
      param.op = ShellParamOp::Other;
      auto rest = read_raw_until("}");
      if (!rest) return std::unexpected(rest.error());
    }
    if (!read) return read;
  }
  if (peek() != '}') {
    pos_ = start;
    return error("unexpected end of the script: a ${ is not closed");
  }
  ++pos_;
  param.raw = src_.substr(start, pos_ - start);
  parts.emplace_back(std::move(param));
  leave();
  return {};
}

// Leaves the character that ended the operand unread for the caller. An empty operand, as in
// "${X:-}", is a word without parts, not a null pointer.
std::expected<ShellWordPtr, ShellSyntaxError> ShellLexer::read_operand(std::string_view ends,
                                                                       bool in_double_quotes) {
  if (auto entered = enter(); !entered) return std::unexpected(entered.error());
  ShellWord word;
  word.offset = offset_of(pos_);
  std::size_t braces = 0;
  while (true) {
    const int c = peek();
    if (c < 0) return error("unexpected end of the script: a ${ is not closed");
    if (braces == 0 && ends.contains(static_cast<char>(c))) break;
    std::expected<void, ShellSyntaxError> read;
    if (c == '\\') {
      ++pos_;
      if (pos_ < src_.size()) append_char(word.parts, src_[pos_++], true);
    } else if (c == '\'' && !in_double_quotes) {
      read = read_single_quoted(word.parts);
    } else if (c == '"') {
      read = read_double_quoted(word.parts);
    } else if (c == '`') {
      read = read_backquoted(word.parts, in_double_quotes);
    } else if (c == '$') {
      read = read_dollar(word.parts, in_double_quotes);
    } else {
      if (c == '{') ++braces;
      // Cannot go below zero: each set of ends passed in holds "}", so with no brace open the loop
      // has already stopped at it.
      if (c == '}') --braces;
      // Unquoted even in double quotes: "${X##*/}" matches a pattern.
      append_char(word.parts, static_cast<char>(c), false);
      ++pos_;
    }
    if (!read) return std::unexpected(read.error());
  }
  leave();
  return std::make_shared<const ShellWord>(std::move(word));
}

// Returns the text up to one of ends that stands outside brackets, and leaves pos_ on it. In
// "${X:(a?1:2):3}" the colon inside the parentheses is passed over, so the offset is "(a?1:2)" and
// the length "3".
std::expected<std::string, ShellSyntaxError> ShellLexer::read_raw_until(std::string_view ends) {
  std::string text;
  std::vector<char> open;  // closers awaited
  while (true) {
    const int c = peek();
    if (c < 0) return error("unexpected end of the script: a ${ is not closed");
    const char ch = static_cast<char>(c);
    if (open.empty() && ends.contains(ch)) return text;
    // Only the closer that the innermost bracket awaits counts; any other one is plain text.
    if (!open.empty() && ch == open.back()) {
      open.pop_back();
    } else if (ch == '(' || ch == '[' || ch == '{') {
      // This nesting is kept in a vector rather than by recursion, so it has a limit of its own
      // instead of using enter().
      if (open.size() >= kMaxShellNesting) return error("the script nests too deep");
      open.push_back(ch == '(' ? ')' : ch == '[' ? ']' : '}');
    } else if (ch == '\\' && pos_ + 1 < src_.size()) {
      // Adds the backslash here and the character after it below, so an escaped bracket or end is
      // copied without being acted on.
      text += src_[pos_++];
    }
    text += src_[pos_++];
  }
}

// Removes one level of backslashes while it looks for the closing backquote, so an inner \`…\`
// comes out as a plain `…` for whoever reads the text next.
std::expected<void, ShellSyntaxError> ShellLexer::read_backquoted(std::vector<ShellWordPart>& parts,
                                                                  bool in_double_quotes) {
  const std::size_t start = pos_;
  std::string text;
  for (std::size_t at = start + 1; at < src_.size(); ++at) {
    const char c = src_[at];
    if (c == '`') {
      pos_ = at + 1;
      // Dropped backslashes can make this text shorter than its source, so a position in it need
      // not match one in the script; the flag is false here, where read_substitution passes
      // exact_.
      parts.emplace_back(ShellSubstitution{std::move(text), offset_of(start), false,
                                           std::string(src_.substr(start, pos_ - start)),
                                           in_double_quotes});
      return {};
    }
    if (c == '\\' && at + 1 < src_.size()) {
      const char e = src_[at + 1];
      if (e == '\n') {
        ++at;
        continue;
      }
      // A backslash before any other character stays in the text. The \" is undone only within
      // double quotes, where the outer quoting requires it.
      if (e == '$' || e == '`' || e == '\\' || (in_double_quotes && e == '"')) {
        text += e;
        ++at;
        continue;
      }
    }
    text += c;
  }
  return error("unexpected end of the script: a ` is not closed");
}

// start is where raw begins, at "$", "<" or ">", and open is the "(". For "$(ls)" they are 0 and
// 1, inner is 2 and the end 4, so the text is "ls" and pos_ becomes 5.
std::expected<void, ShellSyntaxError> ShellLexer::read_substitution(
    std::vector<ShellWordPart>& parts, std::size_t start, std::size_t open, bool in_double_quotes) {
  const std::size_t inner = open + 1;
  const auto end = substitution_end(inner);
  if (!end) return std::unexpected(end.error());
  pos_ = *end + 1;
  parts.emplace_back(
      ShellSubstitution{std::string(src_.substr(inner, *end - inner)), offset_of(inner), exact_,
                        std::string(src_.substr(start, pos_ - start)), in_double_quotes});
  return {};
}

// Where the ")" that closes the command substitution whose text begins at `inner`
// stands: quotes, escapes, comments and nested parentheses, "${…}" and backquotes are
// stepped over as the shell reads them.
std::expected<std::size_t, ShellSyntaxError> ShellLexer::substitution_end(std::size_t inner) {
  // A stack of what is open, each entry named by its opening character; the top one decides how
  // the next character is read. It starts with the "(" already passed, and the scan ends when that
  // one is popped. In $(a "$(b)") the first ")" pops the inner parenthesis, the quote is popped
  // next, and the last ")" empties the stack.
  std::vector<char> open = {'('};
  // The levels still free under the limit. The comparison keeps the unsigned subtraction from
  // wrapping round.
  const std::size_t room = kMaxShellNesting > depth_ ? kMaxShellNesting - depth_ : 0;
  const auto push = [&](char kind) -> bool {
    open.push_back(kind);
    return open.size() <= room;
  };
  const auto starts_word = [&](std::size_t at) {
    // "#" opens a comment only at the start of a word, so the one in "a#b" or "$#" hides no
    // parenthesis after it.
    return at == inner || std::string_view(" \t\n;&|()").contains(src_[at - 1]);
  };
  for (std::size_t at = inner; at < src_.size(); ++at) {
    const char c = src_[at];
    const char kind = open.back();
    const char next = at + 1 < src_.size() ? src_[at + 1] : '\0';
    bool pushed = true;
    if (kind == '\'') {
      if (c == '\'') open.pop_back();
    } else if (kind == '`') {
      if (c == '\\') {
        ++at;
      } else if (c == '`') {
        open.pop_back();
      }
    } else if (c == '\\') {
      ++at;
    } else if (kind == '"') {
      if (c == '"') {
        open.pop_back();
      } else if (c == '`') {
        pushed = push('`');
      } else if (c == '$' && (next == '(' || next == '{')) {
        pushed = push(next);
        // Steps over the "(" or "{" just pushed; otherwise the next turn would meet the
        // parenthesis again and count it twice.
        ++at;
      }
    } else if (kind == '{' && c == '}') {
      open.pop_back();
    } else if (c == '\'') {
      pushed = push('\'');
    } else if (c == '"') {
      pushed = push('"');
    } else if (c == '`') {
      pushed = push('`');
    } else if (c == '$' && next == '{') {
      pushed = push('{');
      ++at;
    } else if (kind == '(' && c == '#' && starts_word(at)) {
      while (at + 1 < src_.size() && src_[at + 1] != '\n') ++at;
    } else if (c == '(') {
      // Covers subshells as well as "$(" outside double quotes, whose "$" is passed over as plain
      // text.
      pushed = push('(');
    } else if (c == ')' && kind == '(') {
      open.pop_back();
      if (open.empty()) return at;
    }
    if (!pushed) {
      // Moves the error to the character that went too deep.
      pos_ = at;
      return error(fmt::format("the script nests deeper than {} levels", kMaxShellNesting));
    }
  }
  return error("unexpected end of the script: a $( is not closed");
}

// One past the "))" that closes the "$((" whose text begins at `inner`.
std::expected<std::size_t, ShellSyntaxError> ShellLexer::arithmetic_end(std::size_t inner) {
  std::size_t depth = 0;
  for (std::size_t at = inner; at < src_.size(); ++at) {
    if (src_[at] == '(') {
      ++depth;
    } else if (src_[at] == ')') {
      // A ")" outside inner parentheses has to be followed directly by another one. For
      // "(1+2)*3))" the first ")" only lowers depth, and the one at 7 with its neighbour at 8
      // gives 9. A single ")" there ends the search in failure, and read_dollar then reads a
      // command substitution instead.
      if (depth > 0) {
        --depth;
      } else if (at + 1 < src_.size() && src_[at + 1] == ')') {
        return at + 2;
      } else {
        break;
      }
    }
  }
  return error("unexpected end of the script: a $(( is not closed");
}

}  // namespace tesmari::engine::recipe
