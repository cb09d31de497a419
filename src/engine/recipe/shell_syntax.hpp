#pragma once
// The syntax tree of a bash script as the shell's grammar reads it (shell_grammar): words
// made of literal text and expansions, simple commands, pipelines, lists and compound
// commands. Offsets count bytes from the start of the script; a tree made from text
// that is not the script's own (an eval's text, a command substitution read from
// backquotes) places all of its nodes at the offset of the command that held it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesmari::engine::recipe {

struct ShellWord;
using ShellWordPtr = std::shared_ptr<const ShellWord>;

// Characters of a word taken as they stand: `quoted` when quotes or a backslash kept
// them from word splitting, brace expansion and pattern matching.
struct ShellLiteral {
  std::string text;
  bool quoted = false;
};

// What a parameter expansion does with the value it names.
enum class ShellParamOp : std::uint8_t {
  Value,         // $X, ${X}
  Length,        // ${#X}
  Default,       // ${X:-w}, ${X-w}
  Assign,        // ${X:=w}, ${X=w}
  Alternative,   // ${X:+w}, ${X+w}
  Error,         // ${X:?w}, ${X?w}
  ShortPrefix,   // ${X#p}
  LongPrefix,    // ${X##p}
  ShortSuffix,   // ${X%p}
  LongSuffix,    // ${X%%p}
  ReplaceFirst,  // ${X/p/r}
  ReplaceAll,    // ${X//p/r}
  ReplaceStart,  // ${X/#p/r}
  ReplaceEnd,    // ${X/%p/r}
  Substring,     // ${X:offset} ${X:offset:length}
  UpperFirst,    // ${X^}
  UpperAll,      // ${X^^}
  LowerFirst,    // ${X,}
  LowerAll,      // ${X,,}
  Other,         // a form the import does not evaluate (${!X}, ${X@Q}, ...)
};

// "$NAME", "${...}" and the shell's own parameters ("$1", "$@", "$#", ...).
struct ShellParam {
  std::string name;                      // "X", "1", "@", "#", ...
  std::optional<std::string> subscript;  // of X[...], as written ("@", "*", "0", "$i")
  ShellParamOp op = ShellParamOp::Value;
  bool colon = false;        // ":-" rather than "-" (also ":=", ":+", ":?")
  ShellWordPtr operand;      // the word after the operator, or the pattern
  ShellWordPtr replacement;  // of "/p/r"
  std::string offset_text;   // of ${X:offset:length}, arithmetic text
  std::optional<std::string> length_text;
  std::string raw;  // the whole reference as written
  bool in_double_quotes = false;
};

// "$(...)", "`...`", "<(...)" and ">(...)": the commands as text, read when they run.
struct ShellSubstitution {
  std::string text;
  std::size_t offset = 0;      // of `text` in the script
  bool exact_offsets = false;  // whether `text` stands in the script as it is
  std::string raw;             // as written
  bool in_double_quotes = false;
};

// "$((...))".
struct ShellArithmetic {
  std::string text;
  std::string raw;
  bool in_double_quotes = false;
};

using ShellWordPart = std::variant<ShellLiteral, ShellParam, ShellSubstitution, ShellArithmetic>;

struct ShellWord {
  std::vector<ShellWordPart> parts;
  std::size_t offset = 0;
  // "NAME=(...)" or "NAME+=(...)": the words between the parentheses (the parts hold
  // "NAME=" or "NAME+=").
  std::optional<std::vector<ShellWord>> array;
};

// Whether `word` is written as exactly `text`, without quotes or expansions (how the
// grammar knows its reserved words).
bool is_plain_word(const ShellWord& word, std::string_view text);
// The literal text of a word written without quotes or expansions.
std::optional<std::string> plain_word_text(const ShellWord& word);
// The word as written, with every expansion in its written form and without quotes.
std::string word_source_text(const ShellWord& word);

struct ShellRedirect {
  std::string op;  // ">", ">>", "<", "<<", "<<-", "<<<", ">&", "&>", ...
  ShellWord target;
  std::optional<std::string> here_document;  // the body, which is data
};

// `text` on one line for a message: blanks, line feeds and joined lines as one blank
// each, cut after 80 characters with "…".
std::string brief_source(std::string_view text);

// Where a piece of the script stands, and its text as written (a view of the text the
// tree was read from, which lives as long as the tree).
struct ShellSource {
  std::size_t offset = 0;
  std::string_view written;
  // The text for a message (brief_source).
  std::string text() const { return brief_source(written); }
};

struct ShellCommand;

struct ShellSimpleCommand {
  std::vector<ShellWord> assignments;  // NAME=value words in front of the command
  std::vector<ShellWord> words;
  ShellSource source;
  std::size_t end = 0;  // one past its last character in the script
};

struct ShellPipeline {
  bool negated = false;
  std::vector<ShellCommand> commands;
  ShellSource source;
};

struct ShellAndOr {
  std::vector<ShellPipeline> pipelines;
  std::vector<bool> or_before;  // per pipeline after the first: "||" (true) or "&&"
  ShellSource source;
};

struct ShellListItem {
  ShellAndOr and_or;
  bool background = false;
};

struct ShellList {
  std::vector<ShellListItem> items;
};

struct ShellIf {
  struct Branch {
    ShellList condition;
    ShellList body;
    ShellSource source;  // "if ..." or "elif ..."
  };
  std::vector<Branch> branches;
  std::optional<ShellList> otherwise;
};

struct ShellCase {
  struct Item {
    std::vector<ShellWord> patterns;
    ShellList body;
    std::string terminator;  // ";;", ";&" or ";;&"
    std::string text;        // the patterns as written, for messages
  };
  ShellWord subject;
  std::vector<Item> items;
  ShellSource source;  // "case WORD in"
};

struct ShellFor {
  std::string name;
  std::optional<std::vector<ShellWord>> words;  // none: the positional parameters
  ShellList body;
  ShellSource source;
};

struct ShellArithmeticFor {
  std::string init;
  std::string condition;
  std::string step;
  ShellList body;
  ShellSource source;
};

struct ShellLoop {
  bool until = false;
  ShellList condition;
  ShellList body;
  ShellSource source;
};

// "select": a loop that reads its choice from the user.
struct ShellSelect {
  ShellList body;
  ShellSource source;
};

struct ShellGroup {
  ShellList body;
  bool subshell = false;  // "( ... )" rather than "{ ... }"
};

struct ShellFunction {
  std::string name;
  std::shared_ptr<const ShellCommand> body;
};

// The expression of "[[ ... ]]".
struct ShellCondition {
  enum class Kind : std::uint8_t { Word, Unary, Binary, Not, And, Or };
  Kind kind = Kind::Word;
  std::string op;                // "-n", "==", "<", ...
  std::vector<ShellWord> words;  // one operand, or two
  std::shared_ptr<const ShellCondition> left;
  std::shared_ptr<const ShellCondition> right;
};

struct ShellConditional {
  std::shared_ptr<const ShellCondition> expression;
  ShellSource source;
};

// "(( ... ))".
struct ShellArithmeticCommand {
  std::string expression;
  ShellSource source;
};

struct ShellCommand {
  std::variant<ShellSimpleCommand, ShellIf, ShellCase, ShellFor, ShellArithmeticFor, ShellLoop,
               ShellSelect, ShellGroup, ShellFunction, ShellConditional, ShellArithmeticCommand>
      node;
  std::vector<ShellRedirect> redirects;
  std::size_t offset = 0;
};

}  // namespace tesmari::engine::recipe
