/*
 * Reads a Windows batch file without running it, to find the server command it would start and the
 * variables in force at that point. The run joins physical lines into logical ones, expands
 * percent references and hands the text to a sequence reader, which splits it into commands and
 * passes them to the `if` handler or the command handler; a flow value travels back up to say
 * whether to go on, jump or end. What cannot be known, such as script arguments or unset
 * variables, stays in the text as written and is remembered, so that it can be marked as unknown
 * later. Counters for steps, jumps and nesting bound the work on looping or deeply nested files.
 */
#include "engine/recipe/batch_reader.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/recipe/server_command.hpp"
#include "engine/recipe/shell_arithmetic.hpp"
#include "engine/recipe/shell_evaluator.hpp"
#include "engine/recipe/shell_grammar.hpp"
#include "engine/recipe/shell_lexer.hpp"
#include "engine/recipe/windows_argv.hpp"
#include "util/ascii_case.hpp"
#include "util/decimal.hpp"
#include "util/is_one_of.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

using util::is_one_of;

// Commands of cmd.exe that change nothing the import reads.
constexpr auto kQuietCommands = std::to_array<std::string_view>({
    "break",
    "choice",
    "cls",
    "color",
    "chcp",
    "echo",
    "echo.",
    "pause",
    "popd",
    "prompt",
    "shift",
    "title",
    "timeout",
    "ver",
    "verify",
    "vol",
});

// Folds ASCII letters only, independent of the locale. The byte count stays the same, which
// `expand_modified` relies on when it carries offsets over to the unfolded text.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Line feeds are not blanks here: inside a joined block they separate commands.
std::string_view trim_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Removes whole runs of quotes at both ends, paired or not; a text of quotes alone gives an empty
// view.
std::string_view strip_double_quotes(std::string_view text) {
  const auto first = text.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// Whether `text` starts with the command word `word` (any letter case), followed by the
// end or a character that ends a command's name.
bool starts_with_word(std::string_view text, std::string_view word) {
  // The check on the next character keeps "set" from matching "setlocal", while "if(" still
  // matches "if". The prefix test comes first, so the index is within the text.
  return util::starts_with_ignoring_ascii_case(text, word) &&
         (text.size() == word.size() || std::string_view(" \t;,=(\"").contains(text[word.size()]));
}

// The lines of the file, carriage returns before line feeds dropped.
std::vector<std::string_view> physical_lines(std::string_view text) {
  // A final line feed adds no empty line: "a\r\nb\n" gives "a" and "b". The views point into the
  // caller's text.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Where the part of `text` from `from` ends: at the first of `ends` outside double quotes
// and not escaped by "^" (the text's end when none is there).
std::size_t unquoted_find(std::string_view text, std::size_t from, std::string_view ends) {
  // In `a^&b & c` with "&" as the end, the caret skips the first "&" and the result is 5. Inside
  // quotes a caret is an ordinary character.
  bool quoted = false;
  for (std::size_t at = from; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '^') {
      ++at;
    } else if (!quoted && ends.contains(c)) {
      return at;
    }
  }
  return text.size();
}

// The ")" that closes the "(" at `open`, or the text's end.
std::size_t closing_paren(std::string_view text, std::size_t open) {
  // `open` must be the index of a "(", so that the depth is 1 before a ")" can lower it. For "(a
  // (b) c) d" the depth goes 1, 2, 1, 0 and the result is 8. Callers clamp the position after the
  // result, since it may be the text's end.
  std::size_t depth = 0;
  for (std::size_t at = open; at < text.size();) {
    at = unquoted_find(text, at, "()");
    if (at >= text.size()) break;
    if (text[at] == '(') {
      ++depth;
    } else if (--depth == 0) {
      return at;
    }
    ++at;
  }
  return text.size();
}

// How many "(" of `text` are still open at its end.
std::size_t open_parens(std::string_view text) {
  // A ")" without a partner is ignored rather than counted below zero, so ") (" still reports one
  // open parenthesis and the caller goes on joining lines.
  std::size_t depth = 0;
  for (std::size_t at = 0; at < text.size();) {
    at = unquoted_find(text, at, "()");
    if (at >= text.size()) break;
    if (text[at] == '(') {
      ++depth;
    } else if (depth > 0) {
      --depth;
    }
    ++at;
  }
  return depth;
}

// Whether a line ends in a "^" that joins the next line to it.
bool continues(std::string_view line) {
  // Carets are read in pairs from the left: a line ending in "^^" ends in an escaped caret and
  // joins nothing. A caret inside open quotes does not join either.
  bool quoted = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '"') {
      quoted = !quoted;
    } else if (!quoted && line[at] == '^') {
      if (at + 1 == line.size()) return true;
      ++at;
    }
  }
  return false;
}

// A command without its redirections ("> log", "2>&1", ">>x", "<in") and with the "^" of
// its escapes removed, outside double quotes.
std::string plain_command(std::string_view text) {
  // Quotes are kept, because the result is split into words later and they still decide where a
  // word ends.
  std::string out;
  bool quoted = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      quoted = !quoted;
      out += c;
      continue;
    }
    if (quoted) {
      out += c;
      continue;
    }
    if (c == '^') {
      // The escaped character is copied without being looked at, so "^>" yields a plain ">" and
      // starts no redirection.
      if (at + 1 < text.size()) out += text[++at];
      continue;
    }
    if (c == '>' || c == '<') {
      // A file number written right before it belongs to it.
      while (!out.empty() && out.back() >= '0' && out.back() <= '9' &&
             (out.size() == 1 || out[out.size() - 2] == ' ' || out[out.size() - 2] == '\t')) {
        // The digit must stand alone: `serve 2>log` loses the "2", but in `model2>log` the digit
        // belongs to the word and stays.
        out.pop_back();
      }
      while (at + 1 < text.size() && (text[at + 1] == '>' || text[at + 1] == '&')) ++at;
      // A redirection to another handle, as in `2>&1`, has a number as its target and no file name
      // to skip.
      if (text[at] == '&') {
        while (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9') ++at;
        continue;
      }
      while (at + 1 < text.size() && (text[at + 1] == ' ' || text[at + 1] == '\t')) ++at;
      // Blanks inside quotes belong to the file name, so `> "my log.txt" --port 1` keeps `--port
      // 1`.
      bool target_quoted = false;
      while (at + 1 < text.size()) {
        const char t = text[at + 1];
        if (t == '"') target_quoted = !target_quoted;
        if (!target_quoted && (t == ' ' || t == '\t')) break;
        ++at;
      }
      continue;
    }
    out += c;
  }
  return out;
}

// Holds the state of one pass over one file. The lines are views, so the text must outlive the
// reader, and `run` moves the result out, so an object serves for a single run.
class BatchReader {
 public:
  explicit BatchReader(std::string_view text) : lines_(physical_lines(text)) {}

  ScriptRun run();

 private:
  // Next goes on with the following command; Exit means that the script itself ends; Jump means
  // that `jump_` holds a label to go to; Stop means that a server was found or the file was
  // refused. Anything but Next ends the enclosing sequences as well.
  enum class Flow : unsigned char { Next, Exit, Jump, Stop };
  struct Variable {
    std::string name;  // as first written
    std::string value;
  };

  Flow run_sequence(std::string_view text);
  Flow run_if(std::string_view text, std::size_t& pos);
  Flow run_command(std::string_view text);
  Flow run_external(std::string_view command);
  void set(std::string_view rest);
  std::string expand_percent(std::string_view text);
  std::string expand_delayed(std::string_view text);
  std::optional<std::string> value_of(std::string_view name) const;
  std::string expand_modified(std::string_view name, std::string_view modifier);
  std::string unknown(std::string_view reference);
  ShellText marked(std::string_view text) const;
  void note(const std::string& text);
  void skipped(std::string_view text, const std::string& reason);
  // The first refusal is kept, as later ones may merely follow from it.
  void refuse(std::string reason) {
    if (!run_.refusal) run_.refusal = fmt::format("line {}: {}", line_, std::move(reason));
  }
  // A successful call must be matched by a decrement of `depth_`, which `run_sequence` does at its
  // end. A failed call needs none, because the refusal ends the run.
  bool enter() {
    if (++depth_ > kMaxShellNesting) {
      refuse(fmt::format("the file nests deeper than {} levels", kMaxShellNesting));
      return false;
    }
    return true;
  }
  ScriptSetting setting() const;

  std::vector<std::string_view> lines_;
  std::map<std::string, Variable> variables_;  // by upper-case name
  // The map sorts by key, so the order of the assignments has to be kept apart. Keys may remain
  // here after their variable is gone; `setting` passes over those.
  std::vector<std::string> order_;             // upper-case names, in the order first set
  // One entry for each open `setlocal`: a full copy of the variables and the delayed-expansion
  // switch as they were before it.
  std::vector<std::pair<std::map<std::string, Variable>, bool>> saved_;  // setlocal
  bool delayed_ = false;
  // Unknown references are recognised again by their text, not by position, so they survive being
  // stored in variables and expanded elsewhere.
  std::vector<std::string> unknowns_;  // references left as written
  // Counted from 1. For a joined line or a block this is its first physical line, so messages
  // about a command deep in a block name the line where the block begins.
  std::size_t line_ = 0;               // of the line being read
  std::size_t depth_ = 0;
  std::size_t steps_ = 0;
  std::string jump_;
  std::optional<std::string> folder_change_;
  std::vector<ScriptLineSpan> read_lines_;
  // The first server command flagged as a fallback; it is used only when the run ends without
  // another server.
  std::optional<ScriptServer> fallback_;
  // The message about the first server command that was seen but could not be taken, reported when
  // no server is found at all.
  std::optional<std::string> candidate_;
  ScriptRun run_;
};

// A `goto` can run the same line many times; the comparison keeps its note from being repeated.
void BatchReader::note(const std::string& text) {
  std::string full = fmt::format("line {}: {}", line_, text);
  if (std::ranges::find(run_.notes, full) == run_.notes.end())
    run_.notes.push_back(std::move(full));
}

// Returns the reference unchanged, so the text around it is still usable and `marked` can find it
// later.
std::string BatchReader::unknown(std::string_view reference) {
  if (std::ranges::find(unknowns_, reference) == unknowns_.end()) unknowns_.emplace_back(reference);
  return std::string(reference);
}

// Splits a text into known and unknown stretches: with "%PORT%" remembered, "--port %PORT%"
// becomes a known "--port " and an unknown "%PORT%". The longest match is taken at each position,
// so that a reference which begins like another one does not cut it short.
ShellText BatchReader::marked(std::string_view text) const {
  ShellText out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t longest = 0;
    for (const std::string& reference : unknowns_) {
      if (reference.size() > longest && text.substr(at).starts_with(reference)) {
        longest = reference.size();
      }
    }
    if (longest > 0) {
      out.append(ShellText::unknown(text.substr(at, longest)));
      at += longest;
    } else {
      out.append(text.substr(at, 1));
      ++at;
    }
  }
  return out;
}

// Names are looked up in upper case, since batch variables ignore letter case. Nothing means that
// the file has not set the variable; it may still exist in the environment.
std::optional<std::string> BatchReader::value_of(std::string_view name) const {
  const auto found = variables_.find(upper(name));
  if (found == variables_.end()) return std::nullopt;
  return found->second.value;
}

// "%NAME:~start,length%" and "%NAME:old=new%".
std::string BatchReader::expand_modified(std::string_view name, std::string_view modifier) {
  const auto value = value_of(name);
  const std::string written = fmt::format("%{}:{}%", name, modifier);
  // A cut or a replacement on an unknown value is unknown as a whole, so the complete reference is
  // kept, modifier included.
  if (!value) return unknown(written);
  if (modifier.starts_with('~')) {
    const std::string_view numbers = modifier.substr(1);
    const std::size_t comma = numbers.find(',');
    const auto start = util::parse_signed_decimal(trim_blanks(numbers.substr(0, comma)));
    const auto length = comma == std::string_view::npos
                            ? std::optional<std::int64_t>()
                            : util::parse_signed_decimal(trim_blanks(numbers.substr(comma + 1)));
    if (!start || (comma != std::string_view::npos && !length)) return unknown(written);
    const auto size = static_cast<std::int64_t>(value->size());
    // Negative numbers count from the end. With the value "abcdef", `~1,3` gives from 1 to 4,
    // "bcd"; `~-2` gives from 4 to 6, "ef"; `~0,-1` gives from 0 to 5, "abcde".
    std::int64_t from =
        *start < 0 ? std::max<std::int64_t>(0, size + *start) : std::min(*start, size);
    std::int64_t to = size;
    if (length) to = *length < 0 ? std::max(from, size + *length) : std::min(size, from + *length);
    return value->substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  }
  const std::size_t equals = modifier.find('=');
  // An empty search text is turned away here; in the loop below it would match without moving
  // forward.
  if (equals == std::string_view::npos || equals == 0) return unknown(written);
  std::string old(modifier.substr(0, equals));
  const std::string_view replacement = modifier.substr(equals + 1);
  // A "*" has a meaning of its own in cmd.exe, replacing everything up to the match, which is not
  // worked out here.
  if (old.starts_with('*') || old.find('*') != std::string::npos) return unknown(written);
  std::string out;
  // The search ignores letter case but the output copies from the unfolded value: for "C:\Models"
  // and `models=x` the match is at 3, so "C:\" is kept, "x" is added and the result is "C:\x".
  const std::string folded = upper(*value);
  const std::string folded_old = upper(old);
  std::size_t at = 0;
  for (std::size_t found = folded.find(folded_old); found != std::string::npos;
       found = folded.find(folded_old, at)) {
    out.append(*value, at, found - at).append(replacement);
    at = found + old.size();
  }
  out.append(*value, at);
  return out;
}

// Works on a whole logical line before any of its commands run. In `set A=1 & echo %A%` the
// reference therefore sees the value from before the line, as in cmd.exe.
std::string BatchReader::expand_percent(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '%') {
      out += text[at++];
      continue;
    }
    // This test must come before the search for a closing "%", which would otherwise read "%%" as
    // a reference with an empty name.
    if (at + 1 < text.size() && text[at + 1] == '%') {
      out += '%';
      at += 2;
      continue;
    }
    // "%1" and "%*" stand for the arguments the script is started with, which are not known. They
    // have no closing "%", so they are taken before the named form.
    if (at + 1 < text.size() &&
        (std::isdigit(static_cast<unsigned char>(text[at + 1])) || text[at + 1] == '*')) {
      out += unknown(text.substr(at, 2));
      at += 2;
      continue;
    }
    // Covers forms such as "%~dp0": letters, then one digit. Without the digit the text is handled
    // as an ordinary reference below.
    if (at + 1 < text.size() && text[at + 1] == '~') {
      std::size_t end = at + 2;
      while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
      if (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        out += unknown(text.substr(at, end + 1 - at));
        at = end + 1;
        continue;
      }
    }
    const std::size_t close = text.find('%', at + 1);
    // A name cannot span physical lines. In a joined block the next "%" may stand on another line,
    // and pairing the two would swallow the commands between them.
    if (close == std::string_view::npos || text.substr(at + 1, close - at - 1).contains('\n')) {
      out += text[at++];
      continue;
    }
    const std::string_view inside = text.substr(at + 1, close - at - 1);
    const std::size_t colon = inside.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      out += expand_modified(inside.substr(0, colon), inside.substr(colon + 1));
    } else if (const auto value = value_of(inside)) {
      out += *value;
    } else {
      out += unknown(text.substr(at, close + 1 - at));
    }
    at = close + 1;
  }
  return out;
}

// Called for one command just before it runs, so "!A!" sees a `set` made earlier on the same line,
// unlike "%A%". Modifiers are not split off: "!A:~0,1!" is looked up as one name and normally ends
// up unknown.
std::string BatchReader::expand_delayed(std::string_view text) {
  if (!delayed_) return std::string(text);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t close = text[at] == '!' ? text.find('!', at + 1) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out += text[at++];
      continue;
    }
    const std::string_view name = text.substr(at + 1, close - at - 1);
    if (const auto value = value_of(name)) {
      out += *value;
    } else {
      out += unknown(text.substr(at, close + 1 - at));
    }
    at = close + 1;
  }
  return out;
}

// Takes a snapshot of the present state. Variables with a meaning for the recipe go into a table
// of their own, the others into the exported list under their first-set order.
ScriptSetting BatchReader::setting() const {
  ScriptSetting setting;
  for (const std::string& key : order_) {
    const auto found = variables_.find(key);
    // A key may have lost its variable through an empty `set`, a `set /p` or an `endlocal`.
    if (found == variables_.end() || is_one_of(kScriptRecipeVariables, key)) continue;
    setting.exported.emplace_back(found->second.name, marked(found->second.value));
  }
  for (const std::string_view name : kScriptRecipeVariables) {
    if (const auto value = value_of(name)) {
      // Quotes around the whole value are removed before the unknown parts are marked, since
      // `marked` returns a structured text.
      setting.variables.emplace(std::string(name), marked(strip_double_quotes(*value)));
    }
  }
  setting.read_lines = read_lines_;
  setting.folder_change = folder_change_;
  return setting;
}

// Looks through text that is not run, for the sake of the final message only: it changes no
// variables and starts nothing. Parentheses separate commands too, so those in nested blocks are
// examined. Fallback servers do not count, and an earlier candidate is kept.
void BatchReader::skipped(std::string_view text, const std::string& reason) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = unquoted_find(text, at, "&|\n()");
    const auto words = windows_argv(plain_command(text.substr(at, end - at)));
    if (const auto server = find_server(words); server && !server->fallback) {
      if (!candidate_) {
        candidate_ = fmt::format("line {}: no server command that the import reads: `{}` {}", line_,
                                 brief_source(text.substr(at, end - at)), reason);
      }
      return;
    }
    at = end + 1;
  }
}

// Handles three forms: `/p` asks the user, `/a` calculates, and the rest is plain text assignment.
void BatchReader::set(std::string_view rest) {
  rest = trim_blanks(rest);
  if (util::starts_with_ignoring_ascii_case(rest, "/p")) {
    const std::string_view assignment = strip_double_quotes(trim_blanks(rest.substr(2)));
    const std::size_t equals = assignment.find('=');
    if (equals != std::string_view::npos && equals > 0) {
      // The answer typed by the user cannot be known. Dropping the old value makes later
      // references unknown instead of leaving them with a stale one.
      variables_.erase(upper(trim_blanks(assignment.substr(0, equals))));
    }
    return;
  }
  if (util::starts_with_ignoring_ascii_case(rest, "/a")) {
    const std::string expression(strip_double_quotes(trim_blanks(rest.substr(2))));
    const std::size_t equals = expression.find('=');
    if (equals == std::string::npos || equals == 0) return;
    const std::string name(trim_blanks(std::string_view(expression).substr(0, equals)));
    ShellArithmeticVariables variables;
    // Names inside the expression use the same table as percent references, so letter case does
    // not matter there either.
    variables.value = [&](std::string_view variable,
                          std::optional<std::int64_t>) -> std::optional<std::string> {
      const auto value = value_of(variable);
      if (!value) return std::nullopt;
      return *value;
    };
    // For `PORT=8000+1` the name is "PORT" and the part handed over is "8000+1", which is stored
    // as the text "8001".
    const auto value =
        evaluate_arithmetic(std::string_view(expression).substr(equals + 1), variables, 0);
    if (!value) {
      // As with `/p`, an expression that cannot be worked out must not leave the earlier value in
      // place.
      variables_.erase(upper(name));
      return;
    }
    rest = {};
    const std::string key = upper(name);
    if (!variables_.contains(key)) order_.push_back(key);
    variables_[key] = Variable{name, std::to_string(*value)};
    read_lines_.push_back({line_, line_});
    return;
  }
  std::string_view assignment = rest;
  // In `set "NAME=value" rest` the last quote ends the assignment and what follows is dropped.
  // Searching from the right keeps quotes inside the value; with a lone opening quote the whole
  // remainder is used.
  if (assignment.starts_with('"')) {
    const std::size_t close = assignment.rfind('"');
    assignment = close > 0 ? assignment.substr(1, close - 1) : assignment.substr(1);
  }
  const std::size_t equals = assignment.find('=');
  // A `set` without "=", such as `set PATH`, only displays variables.
  if (equals == std::string_view::npos || equals == 0) return;
  const std::string name(assignment.substr(0, equals));
  const std::string key = upper(name);
  // Blanks around the value go, so `set PORT=8000 & next` stores "8000" without the blank before
  // the "&". Quotes within the value stay.
  const std::string_view value = trim_blanks(assignment.substr(equals + 1));
  // Assigning nothing deletes the variable, as in cmd.exe.
  if (value.empty()) {
    variables_.erase(key);
    return;
  }
  // A variable that was deleted and is set again keeps its earlier place in the order.
  if (!variables_.contains(key) && std::ranges::find(order_, key) == order_.end()) {
    order_.push_back(key);
  }
  // The spelling of the first assignment is kept: after `set Port=1`, `set PORT=2` changes the
  // value but the name stays "Port".
  const auto existing = variables_.find(key);
  variables_[key] =
      Variable{existing == variables_.end() ? name : existing->second.name, std::string(value)};
  read_lines_.push_back({line_, line_});
}

// A command that is no server is passed over and the reading goes on, since its effects are
// outside what is tracked.
BatchReader::Flow BatchReader::run_external(std::string_view command) {
  const std::vector<std::string> words = windows_argv(command);
  if (const auto server = find_server(words)) {
    ScriptServer start;
    start.kind = server->kind;
    start.program = server->program;
    // The server is recognised on the plain words; the marks are added afterwards, so that unknown
    // parts remain visible in the result.
    for (const std::string& word : words) start.words.push_back(marked(word));
    // `assignments` holds indices of words of the form NAME=value. The value is cut out with
    // `slice`, which works on the marked text, not on a plain copy.
    for (const std::size_t at : server->assignments) {
      const ShellText& word = start.words[at];
      const std::size_t equals = word.text.find('=');
      start.inline_env.emplace_back(word.text.substr(0, equals),
                                    word.slice(equals + 1, word.text.size() - equals - 1));
    }
    start.lines = {line_, line_};
    // Reading goes on after a fallback, because a later line may hold a server that takes
    // precedence.
    if (server->fallback) {
      if (!fallback_) fallback_ = std::move(start);
      return Flow::Next;
    }
    run_.server = std::move(start);
    // The variables are captured at this moment, as the server would see them; lines after it are
    // not read.
    run_.setting = setting();
    return Flow::Stop;
  }
  if (const auto why = unread_server(words); why && !candidate_) {
    candidate_ = fmt::format("line {}: no server command that the import reads: `{}` {}", line_,
                             brief_source(command), *why);
  }
  return Flow::Next;
}

BatchReader::Flow BatchReader::run_command(std::string_view text) {
  // Every command counts, including the inner one of `call` and `start`, so a `goto` loop ends
  // even when it sets nothing.
  if (++steps_ > kMaxShellSteps) {
    refuse(
        fmt::format("the file runs more than {} commands before a server starts", kMaxShellSteps));
    return Flow::Stop;
  }
  std::string command = plain_command(expand_delayed(text));
  std::string_view rest = trim_blanks(command);
  while (rest.starts_with('@')) rest = trim_blanks(rest.substr(1));
  // Nothing is left after the "@" signs, or a label stands here.
  if (rest.empty() || rest.starts_with(':')) return Flow::Next;
  if (starts_with_word(rest, "rem")) return Flow::Next;
  if (starts_with_word(rest, "set")) {
    set(rest.substr(3));
    return Flow::Next;
  }
  if (starts_with_word(rest, "setlocal")) {
    // The copy has to be made before the switch changes, so that `endlocal` brings back the old
    // setting too.
    saved_.emplace_back(variables_, delayed_);
    if (util::ascii_lowercase(rest).contains("enabledelayedexpansion")) delayed_ = true;
    if (util::ascii_lowercase(rest).contains("disabledelayedexpansion")) delayed_ = false;
    return Flow::Next;
  }
  if (starts_with_word(rest, "endlocal")) {
    // An `endlocal` without a matching `setlocal` does nothing. Otherwise, whatever was set in
    // between is lost.
    if (!saved_.empty()) {
      variables_ = std::move(saved_.back().first);
      delayed_ = saved_.back().second;
      saved_.pop_back();
    }
    return Flow::Next;
  }
  for (const std::string_view folder : {"cd", "chdir", "pushd"}) {
    if (starts_with_word(rest, folder)) {
      // The change of folder is reported and not carried out; the last one before the server is
      // the one kept.
      folder_change_ = fmt::format("line {}: `{}`", line_, brief_source(rest));
      return Flow::Next;
    }
  }
  if (starts_with_word(rest, "exit")) return Flow::Exit;
  if (starts_with_word(rest, "goto")) {
    // Reduces `goto :start more` to "start", the form that `run` compares with the labels.
    std::string label(trim_blanks(rest.substr(4)));
    if (label.starts_with(':')) label.erase(0, 1);
    label = std::string(trim_blanks(label.substr(0, label.find_first_of(" \t"))));
    // ":eof" is a built-in label at the end of the file, so the jump amounts to leaving the
    // script.
    if (util::equals_ignoring_ascii_case(label, "eof")) return Flow::Exit;
    jump_ = label;
    return Flow::Jump;
  }
  if (starts_with_word(rest, "call")) {
    const std::string_view called = trim_blanks(rest.substr(4));
    const auto words = windows_argv(called);
    const std::string first = words.empty() ? std::string() : util::ascii_lowercase(words.front());
    // Batch files and labels are not entered, and the note tells the user that their variables are
    // missing. `call` before an ordinary program changes nothing, so that program is read as if it
    // stood alone.
    if (called.starts_with(':') || first.ends_with(".bat") || first.ends_with(".cmd") ||
        first == "conda" || first == "activate") {
      note(
          fmt::format("`{}` runs another batch file or a label that the import does not follow: "
                      "what it sets is not in the recipe",
                      brief_source(rest)));
      return Flow::Next;
    }
    return run_command(called);
  }
  if (starts_with_word(rest, "start")) {
    std::string_view started = trim_blanks(rest.substr(5));
    // A quoted first argument of `start` is the window title and not the program: `start "srv"
    // /min vllm serve m` ends up as `vllm serve m`.
    if (started.starts_with('"')) {
      const std::size_t close = started.find('"', 1);
      started = trim_blanks(close == std::string_view::npos ? std::string_view()
                                                            : started.substr(close + 1));
    }
    while (started.starts_with('/')) {
      const std::size_t end = started.find_first_of(" \t");
      const std::string option = util::ascii_lowercase(started.substr(0, end));
      started =
          trim_blanks(end == std::string_view::npos ? std::string_view() : started.substr(end));
      // These options take their value as a separate word, which would be mistaken for the program
      // if it were left.
      if (option == "/d" || option == "/node" || option == "/affinity") {
        const std::size_t value_end = started.find_first_of(" \t");
        started = trim_blanks(value_end == std::string_view::npos ? std::string_view()
                                                                  : started.substr(value_end));
      }
    }
    return run_command(started);
  }
  // The command words with a handler have returned by now, so what remains is either harmless or a
  // program.
  const std::string name = util::ascii_lowercase(rest.substr(0, rest.find_first_of(" \t")));
  if (is_one_of(kQuietCommands, name)) return Flow::Next;
  return run_external(rest);
}

// "if [/i] [not] CONDITION COMMAND [else COMMAND]", which takes the rest of its line.
BatchReader::Flow BatchReader::run_if(std::string_view text, std::size_t& pos) {
  // `pos` stands on the "if" at entry and is moved past the whole statement, both branches
  // included, whichever of them runs.
  const std::size_t start = pos;
  pos += 2;
  const auto skip = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  };
  // Ends at a blank, a "(" or a "==" outside quotes. A single "=" stays in the word, and
  // `"%A%"=="x"` splits without blanks around the operator.
  const auto word = [&]() -> std::string_view {
    skip();
    const std::size_t begin = pos;
    bool quoted = false;
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '"') quoted = !quoted;
      if (!quoted && (c == ' ' || c == '\t' || c == '(' ||
                      (c == '=' && pos + 1 < text.size() && text[pos + 1] == '=')))
        break;
      ++pos;
    }
    return text.substr(begin, pos - begin);
  };
  // Moves on past the keyword only when it stands there as a whole word; otherwise just blanks are
  // consumed, so the next keyword can be tried.
  const auto take = [&](std::string_view keyword) {
    skip();
    if (!starts_with_word(text.substr(pos), keyword)) return false;
    pos += keyword.size();
    return true;
  };
  const bool ignore_case = take("/i");
  const bool negated = take("not");
  // Empty means that the condition cannot be decided from the file alone.
  std::optional<bool> result;
  // Files and exit codes are not known here. The operand is still read, so that `pos` reaches the
  // branch.
  if (take("exist") || take("errorlevel") || take("cmdextversion")) {
    word();
  } else if (take("defined")) {
    const std::string_view name = word();
    // A variable that the file has not set may come from the environment, so the answer is then
    // open rather than false.
    if (value_of(name)) result = true;
  } else {
    const std::string_view left = word();
    skip();
    std::string op = "==";
    if (text.substr(pos).starts_with("==")) {
      pos += 2;
    } else {
      op = util::ascii_lowercase(word());
    }
    const std::string_view right = word();
    // An unresolved reference is still in the text as written, and comparing that literal text
    // would give a false answer.
    const bool known = marked(left).known() && marked(right).known();
    if (known) {
      const std::string a = ignore_case ? upper(left) : std::string(left);
      const std::string b = ignore_case ? upper(right) : std::string(right);
      const auto na = util::parse_signed_decimal(a);
      const auto nb = util::parse_signed_decimal(b);
      // "==" compares text even for numbers, so "08" and "8" differ. The word operators compare as
      // numbers when both sides are numbers: 10 `gtr` 9 holds, though as text "10" sorts before
      // "9".
      if (op == "==") {
        result = a == b;
      } else if (na && nb) {
        result = op == "equ"   ? *na == *nb
                 : op == "neq" ? *na != *nb
                 : op == "lss" ? *na < *nb
                 : op == "leq" ? *na <= *nb
                 : op == "gtr" ? *na > *nb
                               : *na >= *nb;
      } else {
        result = op == "equ"   ? a == b
                 : op == "neq" ? a != b
                 : op == "lss" ? a < b
                 : op == "leq" ? a <= b
                 : op == "gtr" ? a > b
                               : a >= b;
      }
    }
  }
  // An open result stays open under `not`.
  if (result && negated) result = !*result;
  const std::string condition(trim_blanks(text.substr(start, pos - start)));
  skip();
  std::string_view then_part;
  std::string_view else_part;
  if (pos < text.size() && text[pos] == '(') {
    const std::size_t close = closing_paren(text, pos);
    then_part = text.substr(pos + 1, close > pos ? close - pos - 1 : 0);
    pos = std::min(close + 1, text.size());
    skip();
    // An `else` is looked for only after a closing parenthesis; in the form without parentheses it
    // is part of the command.
    if (starts_with_word(text.substr(pos), "else")) {
      pos += 4;
      skip();
      if (pos < text.size() && text[pos] == '(') {
        const std::size_t end = closing_paren(text, pos);
        else_part = text.substr(pos + 1, end > pos ? end - pos - 1 : 0);
        pos = std::min(end + 1, text.size());
      } else {
        const std::size_t end = unquoted_find(text, pos, "\n");
        else_part = text.substr(pos, end - pos);
        pos = end;
      }
    }
  } else {
    // The branch takes the rest of the physical line, "&" included: in `if defined A x & y` both
    // commands depend on the condition.
    const std::size_t end = unquoted_find(text, pos, "\n");
    then_part = text.substr(pos, end - pos);
    pos = end;
  }
  // The recipe has to follow one way through the file, so the `else` branch is taken and the other
  // is searched for a server to mention in the message.
  if (!result) {
    note(fmt::format("`{}` depends on what the import cannot know; the recipe follows {}",
                     brief_source(condition),
                     else_part.empty() ? "none of its branches" : "its `else` branch"));
    skipped(then_part, fmt::format("stands in a branch of `{}` (line {}), which depends on what "
                                   "the import cannot know",
                                   brief_source(condition), line_));
  }
  // An open condition counts as false here, which selects the `else` branch or nothing.
  const std::string_view chosen = result.value_or(false) ? then_part : else_part;
  return chosen.empty() ? Flow::Next : run_sequence(chosen);
}

// Runs the commands of a logical line or block one after another. `op` is the operator that stood
// before the command at `pos` and decides whether it runs. The loop ends as soon as a command
// returns something other than Next, and that value goes to the caller.
BatchReader::Flow BatchReader::run_sequence(std::string_view text) {
  if (!enter()) return Flow::Stop;
  std::string op = "&";
  bool succeeded = true;
  Flow flow = Flow::Next;
  for (std::size_t pos = 0; pos < text.size() && flow == Flow::Next;) {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == ')')) {
      // A new line starts afresh: an operator from the line before no longer applies.
      if (text[pos] == '\n') op = "&";
      ++pos;
    }
    if (pos >= text.size()) break;
    // Commands are taken to succeed, so what follows "&&" runs and what follows "||" is passed
    // over.
    const bool run =
        op == "&" || op == "|" || (op == "&&" && succeeded) || (op == "||" && !succeeded);
    const std::string_view rest = text.substr(pos);
    std::string_view at_word = rest;
    while (at_word.starts_with('@')) at_word.remove_prefix(1);
    if (rest.starts_with('(')) {
      const std::size_t close = closing_paren(text, pos);
      if (run) flow = run_sequence(text.substr(pos + 1, close > pos ? close - pos - 1 : 0));
      pos = std::min(close + 1, text.size());
    } else if (starts_with_word(at_word, "if")) {
      // Moves past the "@" signs, because `run_if` expects `pos` to be on the "if" itself.
      pos += rest.size() - at_word.size();
      if (run) {
        flow = run_if(text, pos);
      } else {
        pos = unquoted_find(text, pos, "\n");
      }
    } else if (starts_with_word(at_word, "for")) {
      const std::size_t end = unquoted_find(text, pos, "\n");
      const std::size_t block = unquoted_find(text, pos, "(");
      const std::size_t stop =
          block < end ? std::min(closing_paren(text, block) + 1, text.size()) : end;
      if (run) {
        note(fmt::format("`{}` is a loop that the import does not follow",
                         brief_source(text.substr(pos, std::min(stop, end) - pos))));
        skipped(text.substr(pos, stop - pos),
                "stands in a `for` loop that the import does not follow");
      }
      pos = stop;
    } else if (starts_with_word(at_word, "rem") || at_word.starts_with("::")) {
      // A remark covers its whole physical line, so an "&" in it starts no command. The second
      // search finds the real line end even if a quote in the remark hid it, or a caret did. The
      // line feed is left for the top of the loop.
      pos = unquoted_find(text, pos, "\n");
      const std::size_t line_end = text.find('\n', pos);
      pos = line_end == std::string_view::npos ? text.size() : line_end;
    } else {
      const std::size_t end = unquoted_find(text, pos, "&|\n)");
      if (run) {
        flow = run_command(text.substr(pos, end - pos));
        succeeded = true;
      }
      pos = end;
    }
    if (pos < text.size()) {
      // The double operators are tested first; otherwise "&&" would be read as a single "&" and
      // its condition lost.
      if (text.substr(pos).starts_with("&&")) {
        op = "&&";
        pos += 2;
      } else if (text.substr(pos).starts_with("||")) {
        op = "||";
        pos += 2;
      } else if (text[pos] == '&' || text[pos] == '|') {
        op = std::string(1, text[pos]);
        ++pos;
      }
    }
  }
  // Matches the `enter` at the top, for early results too, as the loop leaves through its
  // condition.
  --depth_;
  return flow;
}

// Drives the reading: `index` is the next physical line and is moved past all joined lines before
// the commands run, so a jump can simply overwrite it.
ScriptRun BatchReader::run() {
  std::size_t jumps = 0;
  for (std::size_t index = 0; index < lines_.size() && !run_.refusal;) {
    line_ = index + 1;
    std::string text(lines_[index++]);
    const auto join = [&] {
      // The caret is removed and the next line put in its place without a separator, and the
      // joined text is tested again.
      while (continues(text) && index < lines_.size()) {
        text.pop_back();
        text += lines_[index++];
      }
    };
    join();
    // A block runs as one text, with line feeds kept because they separate its commands. If the
    // parenthesis is not closed, joining ends with the file.
    while (open_parens(text) > 0 && index < lines_.size()) {
      text += '\n';
      text += lines_[index++];
      join();
    }
    if (trim_blanks(text).starts_with(':')) continue;  // a label, or "::" as a comment
    const Flow flow = run_sequence(expand_percent(text));
    if (flow == Flow::Stop || flow == Flow::Exit) break;
    if (flow == Flow::Jump) {
      // A `goto` back to an earlier label could go on for ever; the limit turns that into a
      // refusal.
      if (++jumps > kMaxLoopRounds) {
        refuse(fmt::format("goto jumps more than {} times", kMaxLoopRounds));
        break;
      }
      // The first matching label from the top of the file is taken, by its first word and in any
      // letter case. "::" lines are comments and no targets.
      const auto label = std::ranges::find_if(lines_, [&](std::string_view candidate) {
        candidate = trim_blanks(candidate);
        if (!candidate.starts_with(':') || candidate.starts_with("::")) return false;
        candidate = trim_blanks(candidate.substr(1));
        return util::equals_ignoring_ascii_case(candidate.substr(0, candidate.find_first_of(" \t")),
                                                jump_);
      });
      if (label == lines_.end()) break;  // cmd.exe stops: the label cannot be found
      // Reading continues on the line after the label.
      index = static_cast<std::size_t>(label - lines_.begin()) + 1;
    }
  }
  // Reached when the file ended without a regular server. The setting is that of the end of the
  // run, also for a fallback that stood earlier in the file.
  if (!run_.server && !run_.refusal) {
    if (fallback_) {
      run_.server = std::move(fallback_);
    } else {
      run_.unread_server = candidate_;
    }
    run_.setting = setting();
  }
  return std::move(run_);
}

}  // namespace

ScriptRun run_batch_script(std::string_view text) {
  return BatchReader(text).run();
}

}  // namespace tesmari::engine::recipe
