/*
 * Turns the tokens of a shell script into a syntax tree by recursive descent, one method per
 * grammar rule, without running anything. next_command hands out one top-level line at a time;
 * and-or lists, pipelines and commands nest below it, and compound commands come back to
 * parse_compound_list for their bodies. The methods share one peeked token, the end of the last
 * token taken, the nesting depth and the first error. Once an error is recorded, loops stop and
 * expectations do nothing, so a half-built node can travel up to next_command, which returns the
 * error in its place.
 */
#include "engine/recipe/shell_grammar.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "engine/recipe/shell_names.hpp"
#include "util/is_one_of.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

// Words that close a compound list. peek_ends_list stops at them, and parse_command refuses them
// where a command should start, so a stray "fi" is an error and not the name of a program.
constexpr std::array<std::string_view, 8> kListEnds = {"then", "else", "elif", "fi",
                                                       "do",   "done", "esac", "}"};
constexpr std::array<std::string_view, 12> kRedirections = {"<",  ">",  ">>",  ">|", "<&",  ">&",
                                                            "<>", "&>", "&>>", "<<", "<<-", "<<<"};
constexpr std::array<std::string_view, 26> kUnaryTests = {
    "-a", "-b", "-c", "-d", "-e", "-f", "-g", "-h", "-k", "-p", "-r", "-s", "-t",
    "-u", "-w", "-x", "-O", "-G", "-L", "-N", "-S", "-z", "-n", "-o", "-v", "-R"};
// "<" and ">" are absent because they arrive as operator tokens, not as words;
// parse_condition_primary accepts them separately.
constexpr std::array<std::string_view, 13> kBinaryTests = {
    "==", "=", "!=", "=~", "-eq", "-ne", "-lt", "-le", "-gt", "-ge", "-nt", "-ot", "-ef"};

using util::is_one_of;

std::string token_text(const ShellToken& token) {
  switch (token.kind) {
    case ShellToken::Kind::Word:
      return word_source_text(token.word);
    case ShellToken::Kind::Operator:
      return token.op;
    case ShellToken::Kind::Newline:
      return "newline";
    case ShellToken::Kind::End:
      break;
  }
  return "end of the script";
}

}  // namespace

// The assignment's head must lie in the first part, and that part must be an unquoted literal:
// `A=$B` qualifies, while `"A"=1` and `$A=1` are ordinary words. A word without parts is no
// assignment.
bool is_assignment_word(const ShellWord& word) {
  if (word.parts.empty()) return false;
  const auto* literal = std::get_if<ShellLiteral>(&word.parts.front());
  return literal != nullptr && !literal->quoted && assignment_head(literal->text).has_value();
}

// `depth` is the nesting already reached where this parser starts. Counting goes on from it, so
// the limit holds for the sum of the levels and not for each parser afresh.
ShellParser::ShellParser(std::string_view source, std::size_t base, bool exact, std::size_t depth)
    : lexer_(source, base, exact, depth), depth_(depth) {}

// Keeps the first error only, since later ones are mostly its consequences. It points at the
// peeked token, or at the lexer's position when nothing is peeked.
void ShellParser::fail(std::string message) {
  if (!error_) {
    const std::size_t offset = peeked_ ? peeked_->offset : lexer_.offset_of(lexer_.position());
    error_ = ShellSyntaxError{offset, std::move(message)};
  }
}

void ShellParser::fail_near(const ShellToken& token) {
  if (error_) return;
  if (token.kind == ShellToken::Kind::End) {
    error_ = ShellSyntaxError{token.offset, "syntax error: unexpected end of the script"};
  } else {
    error_ = ShellSyntaxError{token.offset,
                              fmt::format("syntax error near unexpected `{}'", token_text(token))};
  }
}

// Counts one level of recursion, which bounds the call stack for deeply nested input. A caller
// that gets false returns without leave(); the recorded error ends the parse, so the count no
// longer matters.
bool ShellParser::enter() {
  if (++depth_ > kMaxShellNesting) {
    fail(fmt::format("the script nests deeper than {} levels", kMaxShellNesting));
    return false;
  }
  return true;
}

// Reads a token from the lexer only when none is held. A lexer error becomes the parser's error
// here, and from then on a default token stands in and the lexer is not asked again. The returned
// reference is to peeked_, so it must not be used for the same token after take().
const ShellToken& ShellParser::peek() {
  if (!peeked_) {
    if (error_) {
      peeked_ = ShellToken{};
    } else if (auto token = lexer_.next()) {
      peeked_ = std::move(*token);
    } else {
      error_ = std::move(token.error());
      peeked_ = ShellToken{};
    }
  }
  return *peeked_;
}

ShellToken ShellParser::take() {
  peek();
  ShellToken token = std::move(*peeked_);
  peeked_.reset();
  // The End token does not move last_end_, so source text taken at the end of the script stops at
  // the last real token.
  if (token.kind != ShellToken::Kind::End) last_end_ = token.end;
  return token;
}

bool ShellParser::peek_is_word(std::string_view text) {
  const ShellToken& token = peek();
  return token.kind == ShellToken::Kind::Word && is_plain_word(token.word, text);
}

bool ShellParser::peek_is_op(std::string_view op) {
  const ShellToken& token = peek();
  return token.kind == ShellToken::Kind::Operator && token.op == op;
}

bool ShellParser::peek_is_redirection() {
  const ShellToken& token = peek();
  return token.kind == ShellToken::Kind::Operator && is_one_of(kRedirections, token.op);
}

// Tells whether a compound list is over, without checking that the closer suits the construct. In
// `while a; fi` the list ends at "fi", and the caller's expect_word("do") then reports it.
bool ShellParser::peek_ends_list() {
  const ShellToken& token = peek();
  switch (token.kind) {
    case ShellToken::Kind::End:
      return true;
    case ShellToken::Kind::Operator:
      return token.op == ")" || token.op == ";;" || token.op == ";&" || token.op == ";;&";
    case ShellToken::Kind::Word: {
      const auto text = plain_word_text(token.word);
      return text && is_one_of(kListEnds, *text);
    }
    case ShellToken::Kind::Newline:
      break;
  }
  return false;
}

void ShellParser::skip_newlines() {
  while (!error_ && peek().kind == ShellToken::Kind::Newline) take();
}

// Does nothing after an error, so callers can put several expectations in a row without a test
// between them.
void ShellParser::expect_word(std::string_view text) {
  if (error_) return;
  if (peek_is_word(text)) {
    take();
  } else {
    fail_near(peek());
  }
}

void ShellParser::expect_op(std::string_view op) {
  if (error_) return;
  if (peek_is_op(op)) {
    take();
  } else {
    fail_near(peek());
  }
}

// Keeps two positions of the next token: `begin` indexes the lexer's text for cutting out source,
// `offset` is the place to report.
ShellParser::Mark ShellParser::mark() {
  const ShellToken& next = peek();
  return Mark{next.begin, next.offset};
}

// The text from `first` to the end of the last token taken; a token merely peeked is not part of
// it. It is empty when nothing was taken since the mark. With `drop_separator`, what ended a
// condition goes too: from `if a; then`, with "then" not yet taken, comes `if a`.
ShellSource ShellParser::source_from(Mark first, bool drop_separator) const {
  std::string_view text =
      lexer_.source().substr(first.begin, last_end_ > first.begin ? last_end_ - first.begin : 0);
  if (drop_separator) {
    while (!text.empty() && (text.back() == ';' || text.back() == '&' || text.back() == ' ' ||
                             text.back() == '\t' || text.back() == '\n')) {
      text.remove_suffix(1);
    }
  }
  return ShellSource{first.offset, text};
}

// Parses up to the end of one top-level line, or gives nullopt at the end of the script. `a; b &
// c` gives three items, the second in the background. The closing newline stays peeked, and the
// next call skips it.
std::expected<std::optional<ShellList>, ShellSyntaxError> ShellParser::next_command() {
  skip_newlines();
  if (error_) return std::unexpected(*error_);
  if (peek().kind == ShellToken::Kind::End) return std::nullopt;
  ShellList list;
  while (!error_) {
    ShellListItem item{parse_and_or(), false};
    if (error_) break;
    if (peek_is_op(";") || peek_is_op("&")) {
      item.background = take().op == "&";
      list.items.push_back(std::move(item));
      // A separator may also end the line, so another command is parsed only if more follows it.
      const ShellToken& next = peek();
      if (next.kind == ShellToken::Kind::Newline || next.kind == ShellToken::Kind::End) break;
      continue;
    }
    list.items.push_back(std::move(item));
    const ShellToken& next = peek();
    if (next.kind != ShellToken::Kind::Newline && next.kind != ShellToken::Kind::End) {
      fail_near(next);
    }
    break;
  }
  if (error_) return std::unexpected(*error_);
  return list;
}

// Parses commands up to a closing word or operator, which it leaves for the caller to check.
// Unlike next_command, it reads on across newlines.
ShellList ShellParser::parse_compound_list() {
  ShellList list;
  if (!enter()) return list;
  skip_newlines();
  while (!error_ && !peek_ends_list()) {
    ShellListItem item{parse_and_or(), false};
    if (error_) break;
    if (peek_is_op(";") || peek_is_op("&")) {
      item.background = take().op == "&";
    } else if (peek().kind != ShellToken::Kind::Newline && !peek_ends_list()) {
      fail_near(peek());
    }
    list.items.push_back(std::move(item));
    skip_newlines();
  }
  // A list needs at least one command: `then fi` is a syntax error at "fi".
  if (list.items.empty() && !error_) fail_near(peek());
  leave();
  return list;
}

// "&&" and "||" have equal rank here and are kept flat, in order. or_before[i] tells of the
// operator between pipelines i and i + 1, so `a && b || c` gives {false, true}.
ShellAndOr ShellParser::parse_and_or() {
  ShellAndOr and_or;
  const Mark first = mark();
  and_or.pipelines.push_back(parse_pipeline());
  while (!error_ && (peek_is_op("&&") || peek_is_op("||"))) {
    and_or.or_before.push_back(take().op == "||");
    skip_newlines();
    and_or.pipelines.push_back(parse_pipeline());
  }
  and_or.source = source_from(first);
  return and_or;
}

ShellPipeline ShellParser::parse_pipeline() {
  ShellPipeline pipeline;
  // Marked before "time" and "!", so the source text keeps them; "time" and its "-p" leave no
  // other trace in the node.
  const Mark first = mark();
  if (peek_is_word("time")) {
    take();
    if (peek_is_word("-p")) take();
  }
  // Each "!" flips the result, so `! ! a` is not negated.
  while (peek_is_word("!")) {
    take();
    pipeline.negated = !pipeline.negated;
  }
  pipeline.commands.push_back(parse_command());
  while (!error_ && (peek_is_op("|") || peek_is_op("|&"))) {
    take();
    skip_newlines();
    pipeline.commands.push_back(parse_command());
  }
  pipeline.source = source_from(first);
  return pipeline;
}

// Reserved words count only here, at the start of a command: in `echo if`, parse_simple_command
// takes "if" as an argument. Redirections after a compound command are gathered at the end, for
// all its forms alike.
ShellCommand ShellParser::parse_command() {
  ShellCommand command;
  if (!enter()) return command;
  const ShellToken& token = peek();
  command.offset = token.offset;
  bool compound = true;
  if (token.kind == ShellToken::Kind::Word) {
    const auto text = plain_word_text(token.word);
    if (text == "if") {
      command.node = parse_if();
    } else if (text == "while" || text == "until") {
      command.node = parse_loop();
    } else if (text == "for") {
      command = parse_for();
    } else if (text == "select") {
      command.node = parse_select();
    } else if (text == "case") {
      command.node = parse_case();
    } else if (text == "{") {
      command.node = parse_group(false);
    } else if (text == "[[") {
      command.node = parse_conditional();
    } else if (text == "function") {
      command = parse_function_keyword();
      // The function's body was itself parsed by parse_command, which already took the
      // redirections after it; a simple command has collected its own.
      compound = false;
    } else if (text && (is_one_of(kListEnds, *text) || *text == "in")) {
      fail_near(token);
    } else {
      command = parse_simple_command();
      compound = false;
    }
  } else if (token.kind == ShellToken::Kind::Operator && token.op == "(") {
    command.node = parse_group(true);
  } else if (token.kind == ShellToken::Kind::Operator && token.op == "((") {
    const Mark open = mark();
    // The "((" must be taken, with nothing peeked after it, before the lexer reads the raw
    // expression from its current position.
    take();
    ShellArithmeticCommand arithmetic;
    if (auto expression = lexer_.arithmetic_command()) {
      arithmetic.expression = std::move(*expression);
      // The expression did not pass through take(), so last_end_ is moved by hand; otherwise the
      // source would stop at "((".
      last_end_ = lexer_.position();
    } else {
      error_ = std::move(expression.error());
    }
    arithmetic.source = source_from(open);
    command.node = std::move(arithmetic);
  } else if (peek_is_redirection()) {
    command = parse_simple_command();
    compound = false;
  } else {
    fail_near(token);
  }
  while (compound && !error_ && peek_is_redirection()) {
    command.redirects.push_back(parse_redirection());
  }
  leave();
  return command;
}

ShellRedirect ShellParser::parse_redirection() {
  ShellRedirect redirect;
  redirect.op = take().op;
  if (peek().kind != ShellToken::Kind::Word) {
    fail_near(peek());
    return redirect;
  }
  redirect.target = take().word;
  if (redirect.op == "<<" || redirect.op == "<<-") {
    // A here-document's delimiter is not expanded, so expansions go in as written: `<<$X` ends at
    // a line "$X".
    std::string delimiter;
    for (const ShellWordPart& part : redirect.target.parts) {
      if (const auto* literal = std::get_if<ShellLiteral>(&part)) {
        delimiter += literal->text;
      } else if (const auto* param = std::get_if<ShellParam>(&part)) {
        delimiter += param->raw;
      } else if (const auto* substitution = std::get_if<ShellSubstitution>(&part)) {
        delimiter += substitution->raw;
      } else if (const auto* arithmetic = std::get_if<ShellArithmetic>(&part)) {
        delimiter += arithmetic->raw;
      }
    }
    // The lexer must learn of the here-document before the next token is read, because its body
    // begins after the line's newline. No token may be peeked between taking the delimiter and
    // this call.
    lexer_.expect_here_document(std::move(delimiter), redirect.op == "<<-");
  }
  return redirect;
}

// Collects assignments, words and redirections until a token that is none of these, which stays
// for the caller. Redirections may stand anywhere, even before the command's name.
ShellCommand ShellParser::parse_simple_command() {
  ShellCommand command;
  ShellSimpleCommand simple;
  const Mark first = mark();
  command.offset = first.offset;
  while (!error_) {
    const ShellToken& token = peek();
    if (token.kind == ShellToken::Kind::Word) {
      // Only words before the command's name can assign: in `A=1 run B=2`, "B=2" is an argument.
      if (simple.words.empty() && is_assignment_word(token.word)) {
        simple.assignments.push_back(take().word);
        continue;
      }
      ShellToken word = take();
      // A "(" right after the very first word makes it a function definition. After an assignment,
      // a redirection or a second word, the "(" is left to the caller, which rejects it.
      if (simple.words.empty() && simple.assignments.empty() && command.redirects.empty() &&
          peek_is_op("(")) {
        return parse_function(std::move(word), first);
      }
      simple.words.push_back(std::move(word.word));
    } else if (peek_is_redirection()) {
      command.redirects.push_back(parse_redirection());
    } else {
      break;
    }
  }
  simple.source = source_from(first);
  simple.end = lexer_.offset_of(last_end_);
  command.node = std::move(simple);
  return command;
}

ShellCommand ShellParser::parse_function(ShellToken name, Mark) {
  ShellCommand command;
  command.offset = name.offset;
  ShellFunction function;
  function.name = word_source_text(name.word);
  expect_op("(");
  expect_op(")");
  skip_newlines();
  if (error_) return command;
  ShellCommand body = parse_command();
  // The error is set directly because it belongs at the start of the body, where fail() would
  // point at what follows. The test of error_ keeps an earlier error from being overwritten.
  if (!error_ && std::holds_alternative<ShellSimpleCommand>(body.node)) {
    error_ =
        ShellSyntaxError{body.offset, "syntax error: a function's body is no compound command"};
  }
  function.body = std::make_shared<const ShellCommand>(std::move(body));
  command.node = std::move(function);
  return command;
}

ShellCommand ShellParser::parse_function_keyword() {
  take();  // "function"
  if (peek().kind != ShellToken::Kind::Word) {
    fail_near(peek());
    return {};
  }
  ShellToken name = take();
  ShellCommand command;
  command.offset = name.offset;
  ShellFunction function;
  function.name = word_source_text(name.word);
  if (peek_is_op("(")) {
    take();
    expect_op(")");
  }
  skip_newlines();
  if (error_) return command;
  function.body = std::make_shared<const ShellCommand>(parse_command());
  command.node = std::move(function);
  return command;
}

// Each round handles one "if" or "elif" with its condition and body; "else" and "fi" end the loop.
// `keyword` moves to each "elif", so every branch's source starts at its own keyword.
ShellIf ShellParser::parse_if() {
  ShellIf node;
  Mark keyword = mark();
  take();  // "if"
  while (!error_) {
    ShellIf::Branch branch;
    branch.condition = parse_compound_list();
    // Taken before "then" is consumed, so that the source holds the condition alone.
    branch.source = source_from(keyword, true);
    expect_word("then");
    branch.body = parse_compound_list();
    node.branches.push_back(std::move(branch));
    if (peek_is_word("elif")) {
      keyword = mark();
      take();
      continue;
    }
    if (peek_is_word("else")) {
      take();
      node.otherwise = parse_compound_list();
    }
    expect_word("fi");
    break;
  }
  return node;
}

ShellLoop ShellParser::parse_loop() {
  ShellLoop loop;
  const Mark keyword = mark();
  loop.until = is_plain_word(take().word, "until");
  loop.condition = parse_compound_list();
  loop.source = source_from(keyword, true);
  expect_word("do");
  loop.body = parse_compound_list();
  expect_word("done");
  return loop;
}

// Reserved words are plain items here: `for x in a do` lists both "a" and "do". A ";" is taken, a
// newline is left for the caller to skip, and anything else is an error. The list may be empty.
std::vector<ShellWord> ShellParser::parse_words_until_separator() {
  std::vector<ShellWord> words;
  while (!error_ && peek().kind == ShellToken::Kind::Word) words.push_back(take().word);
  if (peek_is_op(";")) {
    take();
  } else if (peek().kind != ShellToken::Kind::Newline) {
    fail_near(peek());
  }
  return words;
}

ShellCommand ShellParser::parse_for() {
  ShellCommand command;
  const Mark keyword = mark();
  take();
  command.offset = keyword.offset;
  if (peek_is_op("((")) {
    take();
    ShellArithmeticFor loop;
    auto expression = lexer_.arithmetic_command();
    if (!expression) {
      error_ = std::move(expression.error());
      return command;
    }
    last_end_ = lexer_.position();
    loop.source = source_from(keyword);
    // Splits at each ";" and keeps empty parts: `for ((;;))` gives three empty texts and is valid,
    // while `for ((i=0; i<3))` gives two and is refused.
    std::vector<std::string> parts(1);
    for (const char c : *expression) {
      if (c == ';') {
        parts.emplace_back();
      } else {
        parts.back() += c;
      }
    }
    if (parts.size() != 3) {
      fail("syntax error in the expression of `for (( … ))'");
      return command;
    }
    loop.init = parts[0];
    loop.condition = parts[1];
    loop.step = parts[2];
    if (peek_is_op(";")) take();
    skip_newlines();
    expect_word("do");
    loop.body = parse_compound_list();
    expect_word("done");
    command.node = std::move(loop);
    return command;
  }
  command.node = parse_named_loop(keyword);
  return command;
}

// The part that `for` and `select` share, from the name on. The caller has taken the keyword and
// passes its mark, so that the source begins there.
ShellFor ShellParser::parse_named_loop(Mark keyword) {
  ShellFor loop;
  const ShellToken& name = peek();
  const auto text = name.kind == ShellToken::Kind::Word ? plain_word_text(name.word) : std::nullopt;
  if (!text || !is_shell_name(*text)) {
    fail_near(name);
    return loop;
  }
  loop.name = *text;
  take();
  // Newlines may stand between the name and "in". Without "in", `words` is left as constructed.
  skip_newlines();
  if (peek_is_word("in")) {
    take();
    loop.words = parse_words_until_separator();
  } else if (peek_is_op(";")) {
    take();
  }
  loop.source = source_from(keyword, true);
  skip_newlines();
  expect_word("do");
  loop.body = parse_compound_list();
  expect_word("done");
  return loop;
}

ShellSelect ShellParser::parse_select() {
  const Mark keyword = mark();
  take();
  // The syntax is that of `for`; the name and the words are checked but not kept.
  ShellFor loop = parse_named_loop(keyword);
  return ShellSelect{std::move(loop.body), loop.source};
}

ShellCase ShellParser::parse_case() {
  ShellCase node;
  const Mark keyword = mark();
  take();
  if (peek().kind != ShellToken::Kind::Word) {
    fail_near(peek());
    return node;
  }
  node.subject = take().word;
  skip_newlines();
  expect_word("in");
  node.source = source_from(keyword);
  skip_newlines();
  // "esac" is looked for before the optional "(", so `(esac)` can still be a pattern. Each round
  // takes a token or records an error, so the loop ends.
  while (!error_ && !peek_is_word("esac")) {
    ShellCase::Item item;
    if (peek_is_op("(")) take();
    const Mark first = mark();
    while (!error_) {
      if (peek().kind != ShellToken::Kind::Word) {
        fail_near(peek());
        break;
      }
      item.patterns.push_back(take().word);
      if (!peek_is_op("|")) break;
      take();
    }
    // Taken before the ")" is consumed: the text of `a|b)` is `a|b`.
    item.text = source_from(first).text();
    expect_op(")");
    skip_newlines();
    // An item may have no commands, as in `a) ;;`, but parse_compound_list rejects an empty list,
    // so it is called only when a body follows.
    if (!error_ && !peek_is_word("esac") && !peek_is_op(";;") && !peek_is_op(";&") &&
        !peek_is_op(";;&")) {
      item.body = parse_compound_list();
    }
    if (peek_is_op(";;") || peek_is_op(";&") || peek_is_op(";;&")) {
      item.terminator = take().op;
      skip_newlines();
    } else if (!peek_is_word("esac")) {
      fail_near(peek());
    }
    node.items.push_back(std::move(item));
  }
  expect_word("esac");
  return node;
}

ShellGroup ShellParser::parse_group(bool subshell) {
  ShellGroup group;
  group.subshell = subshell;
  take();  // "{" or "("
  group.body = parse_compound_list();
  if (subshell) {
    expect_op(")");
  } else {
    // "}" is a word, not an operator, so it closes the group only where a command could start: in
    // `{ a }` it is an argument of "a", and `{ a; }` is needed.
    expect_word("}");
  }
  return group;
}

ShellConditional ShellParser::parse_conditional() {
  ShellConditional conditional;
  const Mark keyword = mark();
  take();  // "[["
  conditional.expression = parse_condition_list(true);
  skip_newlines();
  expect_word("]]");
  conditional.source = source_from(keyword);
  return conditional;
}

// Builds a tree that leans left: with `any`, operands are "&&" lists, otherwise single tests. `a
// || b && c` becomes Or(a, And(b, c)). A null operand comes only together with a recorded error,
// so no tree that reaches the caller of next_command holds one by accident.
std::shared_ptr<const ShellCondition> ShellParser::parse_condition_list(bool any) {
  // "||" joins lists of "&&", which binds closer.
  const auto operand = [&] { return any ? parse_condition_list(false) : parse_condition_not(); };
  auto left = operand();
  skip_newlines();
  while (!error_ && peek_is_op(any ? "||" : "&&")) {
    const std::string op = take().op;
    skip_newlines();
    // Braces evaluate their initializers from left to right, so `left` is copied into the node
    // before the next operand is parsed.
    ShellCondition node{
        any ? ShellCondition::Kind::Or : ShellCondition::Kind::And, op, {}, left, operand()};
    left = std::make_shared<const ShellCondition>(std::move(node));
    skip_newlines();
  }
  return left;
}

// "!" binds closer than "&&" and applies to one test or one parenthesized group. It recurses for
// `! ! a`, so it counts as nesting.
std::shared_ptr<const ShellCondition> ShellParser::parse_condition_not() {
  skip_newlines();
  if (!peek_is_word("!")) return parse_condition_primary();
  take();
  if (!enter()) return nullptr;
  ShellCondition node{ShellCondition::Kind::Not, "!", {}, parse_condition_not(), nullptr};
  leave();
  return std::make_shared<const ShellCondition>(std::move(node));
}

std::shared_ptr<const ShellCondition> ShellParser::parse_condition_primary() {
  ShellCondition node;
  skip_newlines();
  if (peek_is_op("(")) {
    take();
    if (!enter()) return nullptr;
    auto inner = parse_condition_list(true);
    leave();
    expect_op(")");
    return inner;
  }
  if (peek().kind != ShellToken::Kind::Word || peek_is_word("]]")) {
    fail_near(peek());
    return nullptr;
  }
  ShellWord first = take().word;
  const auto text = plain_word_text(first);
  // An operator's name with no operand after it is an ordinary word: `[[ -n ]]` tests the text
  // "-n" itself.
  if (text && is_one_of(kUnaryTests, *text) && peek().kind == ShellToken::Kind::Word &&
      !peek_is_word("]]")) {
    node.kind = ShellCondition::Kind::Unary;
    node.op = *text;
    node.words.push_back(take().word);
    return std::make_shared<const ShellCondition>(std::move(node));
  }
  node.words.push_back(std::move(first));
  const ShellToken& next = peek();
  // A copy, because `next` refers to the peeked token, which the take() below gives up. Without an
  // operator, the node holds the lone word.
  std::optional<std::string> op;
  if (next.kind == ShellToken::Kind::Operator && (next.op == "<" || next.op == ">")) {
    op = next.op;
  } else if (next.kind == ShellToken::Kind::Word) {
    const auto word = plain_word_text(next.word);
    if (word && is_one_of(kBinaryTests, *word)) op = *word;
  }
  if (!op) return std::make_shared<const ShellCondition>(std::move(node));
  take();
  node.kind = ShellCondition::Kind::Binary;
  node.op = *op;
  // A regular expression is split by rules of its own, so the lexer reads it directly. Nothing may
  // be peeked between taking "=~" and this call, or the expression would already have been read as
  // ordinary tokens.
  if (*op == "=~") {
    if (auto pattern = lexer_.next_regex_word()) {
      last_end_ = pattern->end;
      node.words.push_back(std::move(pattern->word));
    } else {
      error_ = std::move(pattern.error());
    }
  } else if (peek().kind == ShellToken::Kind::Word && !peek_is_word("]]")) {
    node.words.push_back(take().word);
  } else {
    fail_near(peek());
  }
  return std::make_shared<const ShellCondition>(std::move(node));
}

}  // namespace tesmari::engine::recipe
