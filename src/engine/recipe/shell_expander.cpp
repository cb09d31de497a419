/*
 * Turns parsed shell words into the argument words or single texts that bash would make of them,
 * without running anything. A word passes through brace expansion, then its parts are expanded
 * left to right into raw fields, and these are split by IFS into finished values; a text or a
 * pattern skips the braces and the splitting. A parameter is first looked up, which sorts it into
 * set, unset or not knowable, and then its operator is applied to what was found. What cannot be
 * known stays in the result as its source text, marked unknown. Values are shared pointers passed
 * on uncopied where nothing changes, and newly built text is charged to a running total. When a
 * bound is passed, the host is told why and a bare ShellStop travels up through the callers.
 */
#include "engine/recipe/shell_expander.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "engine/recipe/hf_token_env.hpp"
#include "engine/recipe/shell_braces.hpp"
#include "engine/recipe/shell_lexer.hpp"
#include "engine/recipe/shell_names.hpp"
#include "util/env.hpp"
#include "util/overloaded.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {

// A piece of a field: a variable's value taken whole, or text made here.
struct ShellExpander::Segment {
  // When set, this is the segment's text and `own` is ignored; a value that fills a whole field
  // can then be handed on as the same pointer.
  ShellValuePtr shared;
  ShellText own;
  bool splittable = false;  // an unquoted expansion's result
  bool quoted = false;      // written in quotes: the field exists even when empty
  const ShellText& text() const { return shared ? shared->text : own; }
};

// One word before IFS splitting. A field without segments gives no word at all, while one holding
// an empty quoted segment gives an empty word.
struct ShellExpander::RawField {
  std::vector<Segment> segments;
};

struct ShellExpander::Lookup {
  // Unassigned: a name the script sets only later or elsewhere, which is empty until
  // then, but whose "${NAME:-word}" reads the environment as for one it never sets.
  enum class Kind : unsigned char { Set, Unset, Unassigned, Inherited, Unknown };
  // The kind decides what an operator may do: Set uses `values`, Unset and Unassigned count as
  // missing, Inherited may be looked up in the environment by the default operators, and Unknown
  // leaves the expansion as written.
  Kind kind = Kind::Inherited;
  std::vector<ShellValuePtr> values;
  bool all = false;   // "[@]", "[*]", "$@", "$*": every element
  bool star = false;  // "[*]", "$*": joined into one word in quotes
};

// The result of one parameter expansion. No values with `multiple` set means no word at all; no
// values without it means one empty text, which still makes a word when quoted.
struct ShellExpander::ParamValue {
  std::vector<ShellValuePtr> values;
  bool multiple = false;  // each value a word of its own ("$@", "${A[@]}")
  bool star = false;
  bool splittable = true;
};

namespace {

constexpr std::string_view kDefaultIfs = " \t\n";

// One quoted literal is enough to keep a whole operand from being split, so "${V:-"a b"}" stays
// one word even where the expansion itself is unquoted.
bool has_quoted_part(const ShellWord& word) {
  return std::ranges::any_of(word.parts, [](const ShellWordPart& part) {
    if (const auto* literal = std::get_if<ShellLiteral>(&part)) return literal->quoted;
    return false;
  });
}

}  // namespace

ShellExpander::ShellExpander(ShellVariables& variables, ShellExpansionHost& host)
    : variables_(variables), host_(host) {
  if (const auto home = config::home_dir())
    home_ = make_shell_value(ShellText(util::path_text(*home)));
}

// Checks one text against the limit for a single value, then adds it to the total for this
// expander. On false the host already has the reason, so callers only pass the stop on. A 10-byte
// value costs 74, and an empty one still costs 64.
bool ShellExpander::account(std::size_t bytes) {
  // Each value costs its record too, so that splitting a long value into many short
  // words counts against the bound as well.
  constexpr std::size_t kValueRecordBytes = 64;
  if (bytes > kMaxExpandedBytes) {
    host_.refuse(fmt::format("expanded text is longer than {} MiB", kMaxExpandedBytes >> 20));
    return false;
  }
  produced_ += bytes + kValueRecordBytes;
  if (produced_ > kMaxProducedBytes) {
    host_.refuse(fmt::format("the script's expansions make more than {} MiB of text",
                             kMaxProducedBytes >> 20));
    return false;
  }
  return true;
}

// Charges the text before a value is made of it. Text built here by joining, cutting or splitting
// goes through this, while values that are merely passed on are not charged again.
std::expected<ShellValuePtr, ShellStop> ShellExpander::made(ShellText text) {
  if (!account(text.text.size())) return std::unexpected(ShellStop{});
  return make_shell_value(std::move(text));
}

// The value keeps the source text for display, but its `known()` is false, so arithmetic and the
// text operators decline to compute with it.
ShellValuePtr ShellExpander::unknown_value(std::string_view raw) const {
  return make_shell_value(ShellText::unknown(raw));
}

// Hub token variables are reported as missing even when they are set, so that a token from the
// user's environment does not end up in the expanded text. The name is copied because the
// environment call needs a terminated string.
std::optional<ShellValuePtr> ShellExpander::environment_value(std::string_view name) const {
  if (!is_shell_name(name) || is_hub_token_variable(name)) return std::nullopt;
  auto value = util::env_text(std::string(name).c_str());
  if (!value) return std::nullopt;
  return make_shell_value(ShellText(std::move(*value)));
}

// Gives the arithmetic evaluator access to the script's variables. Both functions hold `this`, so
// the result must not outlive the expander. Reading goes through lookup, so names and elements
// follow the same rules as in "${…}": a missing one reads as empty text, and one that cannot be
// known gives no value, which is kept apart from empty.
ShellArithmeticVariables ShellExpander::arithmetic_variables() {
  ShellArithmeticVariables access;
  access.value = [this](std::string_view name,
                        std::optional<std::int64_t> index) -> std::optional<std::string> {
    ShellParam param;
    param.name = std::string(name);
    // The index is passed back as plain decimal text, so when lookup evaluates the subscript it
    // meets a number and no further variable.
    if (index) param.subscript = std::to_string(*index);
    const Lookup found = lookup(param);
    if (found.kind == Lookup::Kind::Unset || found.kind == Lookup::Kind::Unassigned) {
      return std::string();
    }
    if (found.kind != Lookup::Kind::Set) return std::nullopt;
    if (found.values.empty() || !found.values.front()) return std::string();
    const ShellText& text = found.values.front()->text;
    if (!text.known()) return std::nullopt;
    return text.text;
  };
  access.assign = [this](std::string_view name, std::optional<std::int64_t> index,
                         std::int64_t value) {
    ShellValuePtr text = make_shell_value(ShellText(std::to_string(value)));
    const ShellVariable* variable = variables_.find(name);
    if (index && variable && variable->array && !variable->array->associative) {
      // The stored array is copied, changed and assigned back as a whole, so the change goes
      // through the variable table like any other assignment.
      ShellArray array = *variable->array;
      array.indexed[*index] = std::move(text);
      variables_.assign_array(name, std::move(array));
    } else if (index && *index != 0) {
      // Assigning a nonzero index turns a plain variable into an array with its old value as
      // element 0: after x=5, the expression x[2]=7 gives element 0 the value 5 and element 2 the
      // value 7.
      ShellArray array;
      if (variable && variable->value) array.indexed[0] = variable->value;
      array.indexed[*index] = std::move(text);
      variables_.assign_array(name, std::move(array));
    } else {
      variables_.assign(name, std::move(text));
    }
  };
  return access;
}

// Evaluates an expression, with assignments in it taking effect on the script's variables. No
// result means that it could not be worked out, and callers then keep the source text. An
// expression without "$" or a backtick needs no expansion and is evaluated directly.
std::optional<std::int64_t> ShellExpander::arithmetic(std::string_view expression) {
  if (expression.find_first_of("$`") == std::string_view::npos) {
    return evaluate_arithmetic(expression, arithmetic_variables(), 0);
  }
  // bash expands "${…}", "$(…)" and the rest in the expression first, as in double quotes.
  const std::string quoted = "\"" + std::string(expression) + "\"";
  // The added quotes make the lexer read the expression as one word, blanks included. With A=4,
  // "$A + 1" becomes the text "4 + 1" and then 5.
  ShellLexer lexer(quoted, 0, false, 0);
  const auto token = lexer.next();
  if (!token || token->kind != ShellToken::Kind::Word) return std::nullopt;
  const auto text = this->text(token->word);
  if (!text || !(*text)->text.known()) return std::nullopt;
  return evaluate_arithmetic((*text)->text.text, arithmetic_variables(), 0);
}

// Finds what a parameter refers to, without applying its operator. Special and positional
// parameters are settled first because they do not live in the variable table. Subscripts are
// evaluated as arithmetic, so a lookup can call back into the evaluator and even change variables.
ShellExpander::Lookup ShellExpander::lookup(const ShellParam& param) {
  Lookup found;
  const std::string& name = param.name;
  const bool all = param.subscript == "@" || param.subscript == "*";
  const ShellPositional& positional = variables_.positional();
  if (name == "@" || name == "*") {
    found.all = true;
    found.star = name == "*";
    if (!positional.known) {
      found.kind = Lookup::Kind::Unknown;
      return found;
    }
    found.kind = Lookup::Kind::Set;
    found.values = positional.words;
    return found;
  }
  if (name == "#") {
    if (!positional.known) {
      found.kind = Lookup::Kind::Unknown;
      return found;
    }
    found.kind = Lookup::Kind::Set;
    found.values = {make_shell_value(ShellText(std::to_string(positional.words.size())))};
    return found;
  }
  // Without a known script name, "$0" goes on to the next test and is unknown there, like "$?" and
  // "$$", which only a run can tell.
  if (name == "0" && positional.name) {
    found.kind = Lookup::Kind::Set;
    found.values = {positional.name};
    return found;
  }
  if (name.size() == 1 && std::string_view("?$!-0").contains(name.front())) {
    found.kind = Lookup::Kind::Unknown;
    return found;
  }
  if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.front()))) {
    if (!positional.known) {
      // Inherited rather than Unknown lets "${1:-8080}" take its default when the arguments are
      // not known, while a plain "$1" still stays as written.
      found.kind = Lookup::Kind::Inherited;
      return found;
    }
    std::size_t index = 0;
    // Capping at each digit keeps a long number from overflowing. "12" goes 1, then 12, and reads
    // words[11].
    for (const char c : name) index = std::min<std::size_t>(index * 10 + (c - '0'), 1'000'000);
    if (index == 0 || index > positional.words.size()) {
      found.kind = Lookup::Kind::Unset;
    } else {
      found.kind = Lookup::Kind::Set;
      found.values = {positional.words[index - 1]};
    }
    return found;
  }
  if (name == "HOME" && home_ && !param.subscript) {
    found.kind = Lookup::Kind::Set;
    found.values = {home_};
    return found;
  }
  const ShellVariable* variable = variables_.find(name);
  found.all = all;
  found.star = param.subscript == "*";
  // A name missing from the table is treated like an inherited one. The script's own list of names
  // then tells whether it is merely not assigned yet.
  const auto state = variable ? variable->state : ShellVariable::State::Inherited;
  switch (state) {
    case ShellVariable::State::Inherited:
      found.kind =
          variables_.is_script_name(name) ? Lookup::Kind::Unassigned : Lookup::Kind::Inherited;
      return found;
    case ShellVariable::State::Unset:
      found.kind = Lookup::Kind::Unset;
      return found;
    case ShellVariable::State::Unknown:
      found.kind = Lookup::Kind::Unknown;
      return found;
    case ShellVariable::State::Set:
      break;
  }
  found.kind = Lookup::Kind::Set;
  // "[@]" on a plain variable gives its one value, as if it were an array of one element. A set
  // variable with neither value nor elements stays Set with an empty list.
  if (all) {
    if (variable->array) {
      found.values = variable->array->values();
    } else if (variable->value) {
      found.values = {variable->value};
    }
    return found;
  }
  if (!param.subscript) {
    if (variable->value) {
      found.values = {variable->value};
    } else {
      found.kind = Lookup::Kind::Unset;
    }
    return found;
  }
  // One element.
  const std::string& subscript = *param.subscript;
  if (variable->array && variable->array->associative) {
    // The key is compared as it was written, so a key that itself holds an expansion cannot be
    // matched here and the element is unknown.
    if (subscript.find_first_of("$`") != std::string::npos) {
      found.kind = Lookup::Kind::Unknown;
      return found;
    }
    const auto element = variable->array->keyed.find(subscript);
    if (element == variable->array->keyed.end()) {
      found.kind = Lookup::Kind::Unset;
    } else {
      found.values = {element->second};
    }
    return found;
  }
  const auto index = arithmetic(subscript);
  if (!index) {
    found.kind = Lookup::Kind::Unknown;
    return found;
  }
  // A plain variable answers to index 0 only; other indices are unset.
  if (!variable->array) {
    if (*index == 0 && variable->value) {
      found.values = {variable->value};
    } else {
      found.kind = Lookup::Kind::Unset;
    }
    return found;
  }
  std::int64_t at = *index;
  const auto& indexed = variable->array->indexed;
  // Negative indices count back from one past the highest index, not from the number of elements.
  // With elements 0 and 5, index -1 becomes -1 + 5 + 1 = 5.
  if (at < 0 && !indexed.empty()) at += indexed.rbegin()->first + 1;
  const auto element = indexed.find(at);
  if (element == indexed.end()) {
    found.kind = Lookup::Kind::Unset;
  } else {
    found.values = {element->second};
  }
  return found;
}

std::expected<ShellExpander::ParamValue, ShellStop> ShellExpander::expand_param(
    const ShellParam& param) {
  return operate(param, lookup(param));
}

// Applies the operator of a parameter to what lookup found. Operators that give a missing value a
// meaning of their own return from the first switch; the ones that change text share the checks
// after it and then work on each value in turn. Operands are expanded only on the paths that use
// them, so a substitution or assignment inside an unused default has no effect, as in bash.
std::expected<ShellExpander::ParamValue, ShellStop> ShellExpander::operate(const ShellParam& param,
                                                                           const Lookup& found) {
  using Kind = Lookup::Kind;
  ParamValue result;
  // An empty value: unset, or not given one yet.
  const bool unset = found.kind == Kind::Unset || found.kind == Kind::Unassigned;
  const auto as_written = [&]() -> ParamValue {
    ParamValue unknown;
    unknown.values = {unknown_value(param.raw)};
    return unknown;
  };
  const auto values = [&]() -> ParamValue {
    ParamValue value;
    value.values = found.values;
    value.multiple = found.all;
    value.star = found.star;
    return value;
  };
  // Expands the word after the operator. A missing word, as in "${V:-}", is an empty text, not a
  // failure.
  const auto operand = [&](const ShellWordPtr& word) -> std::expected<ParamValue, ShellStop> {
    ParamValue value;
    if (!word) {
      value.values = {make_shell_value(ShellText())};
      return value;
    }
    auto text = this->text(*word);
    if (!text) return std::unexpected(text.error());
    value.values = {std::move(*text)};
    value.splittable = !has_quoted_part(*word);
    return value;
  };
  // Whether the value counts as empty for the ":" forms.
  const auto empty = [&] {
    // An empty list counts as empty too, so "${A[@]:-x}" of an array without elements gives x.
    return std::ranges::all_of(found.values, [](const ShellValuePtr& value) {
      return !value || value->text.text.empty();
    });
  };
  switch (param.op) {
    case ShellParamOp::Value:
      if (found.kind == Kind::Set) return values();
      if (unset) {
        result.multiple = found.all;  // "${A[@]}" of no array is no word at all
        return result;
      }
      return as_written();
    case ShellParamOp::Length: {
      // A missing name has length 0. It must be handled before the check for Set, which would
      // otherwise leave the length as written.
      if (unset) {
        result.values = {make_shell_value(ShellText("0"))};
        return result;
      }
      if (found.kind != Kind::Set) return as_written();
      // With "[@]" or "$@" the length is the number of elements. For a single value it is the
      // number of code points, so "é" counts 1 although it takes two bytes.
      std::size_t length = found.values.size();
      if (!found.all) {
        if (found.values.empty() || !found.values.front()->text.known()) {
          if (!found.values.empty()) return as_written();
          length = 0;
        } else {
          length = util::code_point_count(found.values.front()->text.text);
        }
      }
      result.values = {make_shell_value(ShellText(std::to_string(length)))};
      return result;
    }
    case ShellParamOp::Default:
    case ShellParamOp::Assign: {
      if (found.kind == Kind::Unknown) return as_written();
      // Only the colon form replaces an empty value: after V=, "${V-x}" is empty but "${V:-x}" is
      // x.
      if (found.kind == Kind::Set && !(param.colon && empty())) return values();
      // The environment is asked only for names the script has not settled itself. After `unset
      // V`, "${V:-x}" gives x even if the user's environment holds a V.
      if (found.kind == Kind::Inherited || found.kind == Kind::Unassigned) {
        if (auto inherited = environment_value(param.name);
            inherited && !(param.colon && (*inherited)->text.text.empty())) {
          if (param.op == ShellParamOp::Assign) variables_.assign(param.name, *inherited);
          result.values = {std::move(*inherited)};
          return result;
        }
      }
      auto word = operand(param.operand);
      if (!word) return word;
      // Positional and special parameters cannot be assigned, so for them the word is used without
      // being stored.
      if (param.op == ShellParamOp::Assign && is_shell_name(param.name)) {
        variables_.assign(param.name, word->values.front());
      }
      return word;
    }
    case ShellParamOp::Alternative:
      // A missing value makes "${V:+word}" expand to nothing. An inherited or unknown one stays as
      // written, since the choice depends on the run.
      if (unset) return result;
      if (found.kind != Kind::Set) return as_written();
      if (param.colon && empty()) return result;
      return operand(param.operand);
    case ShellParamOp::Error:
      if (found.kind == Kind::Set && !(param.colon && empty())) return values();
      // bash would end the script with a message where the value is missing. Here the expansion
      // stays in the text as written, and the work goes on.
      return as_written();
    case ShellParamOp::Other:
      return as_written();
    default:
      break;
  }
  // The operations on the text of the value.
  if (unset) return result;
  if (found.kind != Kind::Set) return as_written();
  // Cutting or matching inside text that is partly unknown would give a wrong result, so one such
  // element leaves the whole expansion as written.
  if (std::ranges::any_of(found.values,
                          [](const ShellValuePtr& value) { return !value->text.known(); })) {
    return as_written();
  }
  // Pattern, replacement and offsets are worked out once, before the loop over the values. A
  // substitution or an `i++` in them therefore takes effect once, however many elements the array
  // has.
  std::optional<Pattern> pattern;
  if (param.operand) {
    auto made_pattern = this->pattern(*param.operand);
    if (!made_pattern) return std::unexpected(made_pattern.error());
    if (!made_pattern->known) return as_written();
    pattern = std::move(*made_pattern);
  }
  ShellValuePtr replacement;
  if (param.replacement) {
    auto text = this->text(*param.replacement);
    if (!text) return std::unexpected(text.error());
    replacement = std::move(*text);
  }
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> length;
  if (param.op == ShellParamOp::Substring) {
    offset = arithmetic(param.offset_text);
    if (param.length_text) length = arithmetic(*param.length_text);
    if (!offset || (param.length_text && !length)) return as_written();
  }
  // This copies pointers, not text. The loop below puts new values in their place and leaves the
  // ones held by the variable untouched.
  result = values();
  for (ShellValuePtr& value : result.values) {
    const std::string& text = value->text.text;
    std::optional<ShellText> changed;
    // One budget is handed to each match, across values and across calls, so matching is bounded
    // for the whole script and not for each pattern alone. If the matcher gives no answer, the
    // expansion stays as written.
    std::size_t& budget = pattern_budget_;
    switch (param.op) {
      case ShellParamOp::ShortPrefix:
      case ShellParamOp::LongPrefix: {
        const auto cut =
            pattern->pattern.prefix(text, param.op == ShellParamOp::LongPrefix, budget);
        if (!cut) return as_written();
        if (*cut > 0) changed = ShellText(text.substr(static_cast<std::size_t>(*cut)));
        break;
      }
      case ShellParamOp::ShortSuffix:
      case ShellParamOp::LongSuffix: {
        const auto cut =
            pattern->pattern.suffix(text, param.op == ShellParamOp::LongSuffix, budget);
        if (!cut) return as_written();
        if (*cut > 0)
          changed = ShellText(text.substr(0, text.size() - static_cast<std::size_t>(*cut)));
        break;
      }
      case ShellParamOp::ReplaceFirst:
      case ShellParamOp::ReplaceAll:
      case ShellParamOp::ReplaceStart:
      case ShellParamOp::ReplaceEnd: {
        if (pattern->pattern.empty()) break;
        const ShellText with = replacement ? replacement->text : ShellText();
        ShellText out;
        if (param.op == ShellParamOp::ReplaceStart || param.op == ShellParamOp::ReplaceEnd) {
          const bool start = param.op == ShellParamOp::ReplaceStart;
          const auto cut = start ? pattern->pattern.prefix(text, true, budget)
                                 : pattern->pattern.suffix(text, true, budget);
          if (!cut) return as_written();
          // A negative length means no match. Zero is a match of no text and still brings in the
          // replacement.
          if (*cut < 0) break;
          const auto size = static_cast<std::size_t>(*cut);
          if (start) {
            out.append(with);
            out.append(std::string_view(text).substr(size));
          } else {
            out.append(std::string_view(text).substr(0, text.size() - size));
            out.append(with);
          }
          changed = std::move(out);
          break;
        }
        std::size_t from = 0;
        bool any = false;
        // Copies the text between matches and puts the replacement in place of each match. For
        // "${V//-/_}" on "a-b-c", the matches at 1 and 3 give "a_" and "a_b_", and the rest "c" is
        // added after the loop. The end of the text is searched too, since an empty match can
        // stand there.
        while (from <= text.size()) {
          const auto match = pattern->pattern.find(text, from, budget);
          if (!match) return as_written();
          if (match->first == std::string_view::npos) break;
          any = true;
          out.append(std::string_view(text).substr(from, match->first - from));
          out.append(with);
          from = match->first + match->second;
          // An empty match does not move `from`, so one character is copied and stepped over;
          // otherwise the same match would be found forever.
          if (match->second == 0) {
            if (from < text.size()) out.append(std::string_view(text).substr(from, 1));
            ++from;
          }
          // Replacing also stops once the output is over the limit. The text is then refused when
          // it is charged below, so the half-finished result is never used.
          if (param.op == ShellParamOp::ReplaceFirst || out.text.size() > kMaxExpandedBytes) break;
        }
        if (!any) break;
        // After an empty match at the very end, `from` is one past the size, and the test keeps
        // substr from being called out of range.
        if (from < text.size()) out.append(std::string_view(text).substr(from));
        changed = std::move(out);
        break;
      }
      case ShellParamOp::Substring: {
        auto start = *offset;
        const auto size = static_cast<std::int64_t>(text.size());
        // A negative offset counts from the end: "${V: -3}" on "abcdef" starts at 6 - 3 = 3 and
        // gives "def".
        if (start < 0) start = std::max<std::int64_t>(0, size + start);
        if (start > size) start = size;
        std::int64_t end = size;
        // A negative length is an end position counted from the end of the text: "${V:1:-2}" on
        // "abcdef" runs from 1 to 4 and gives "bcd".
        if (length) end = *length < 0 ? size + *length : std::min(size, start + *length);
        if (end < start) return as_written();  // bash: "substring expression < 0"
        changed = ShellText(
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        break;
      }
      case ShellParamOp::UpperFirst:
      case ShellParamOp::UpperAll:
      case ShellParamOp::LowerFirst:
      case ShellParamOp::LowerAll: {
        // A pattern here selects which characters change case. That is not worked out, so the
        // expansion stays as written.
        if (pattern && !pattern->pattern.empty()) return as_written();
        const bool upper =
            param.op == ShellParamOp::UpperFirst || param.op == ShellParamOp::UpperAll;
        const bool all = param.op == ShellParamOp::UpperAll || param.op == ShellParamOp::LowerAll;
        std::string out = text;
        for (std::size_t at = 0; at < out.size() && (all || at == 0); ++at) {
          // The cast is needed because toupper and tolower are undefined for negative char values,
          // which bytes above 127 can be.
          const auto c = static_cast<unsigned char>(out[at]);
          out[at] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
        }
        changed = ShellText(std::move(out));
        break;
      }
      default:
        return as_written();
    }
    // `text` refers into the old value, so the pointer is replaced only now, when the new text is
    // complete. Unchanged values keep their pointer and cost nothing.
    if (changed) {
      auto value_made = made(std::move(*changed));
      if (!value_made) return std::unexpected(value_made.error());
      value = std::move(*value_made);
    }
  }
  return result;
}

// The value a field is made of when it holds nothing else but empty quotes ("$V"): it is
// taken whole, never copied.
const ShellExpander::Segment* ShellExpander::sole_value(const RawField& field) {
  // The returned pointer points into the field and is valid only as long as the field is. Two
  // shared values, or one beside literal text, give null, because they have to be joined into new
  // text.
  const Segment* value = nullptr;
  for (const Segment& segment : field.segments) {
    if (segment.shared) {
      if (value != nullptr) return nullptr;
      value = &segment;
    } else if (!segment.own.text.empty()) {
      return nullptr;
    }
  }
  return value;
}

// Expands the parts of a word from left to right into one or more fields, so an assignment in one
// part, such as "${V:=x}" or "$((i++))", is seen by the parts after it. Text goes to the last
// field, so the first and last elements of a list join their neighbours: a"$@"b with 1 2 3 gives
// a1, 2 and 3b.
std::expected<std::vector<ShellExpander::RawField>, ShellStop> ShellExpander::expand_parts(
    const ShellWord& word) {
  std::vector<RawField> fields(1);
  const auto add = [&](Segment segment) { fields.back().segments.push_back(std::move(segment)); };
  bool vanished = false;  // a quoted "$@" or "${A[@]}" gave no word
  for (const ShellWordPart& part : word.parts) {
    if (const auto* literal = std::get_if<ShellLiteral>(&part)) {
      add({nullptr, ShellText(literal->text), false, literal->quoted});
    } else if (const auto* param = std::get_if<ShellParam>(&part)) {
      auto value = expand_param(*param);
      if (!value) return std::unexpected(value.error());
      const bool quoted = param->in_double_quotes;
      // Unquoted "$*" takes this path like "$@": its elements become separate fields, which are
      // then split further.
      if (value->multiple && !(quoted && value->star)) {
        vanished = vanished || (quoted && value->values.empty());
        for (std::size_t i = 0; i < value->values.size(); ++i) {
          if (i > 0) fields.emplace_back();
          add({value->values[i], {}, !quoted, quoted});
        }
      } else if (value->multiple) {
        // "$*", "${A[*]}": one word, joined by the first character of IFS.
        const ShellVariable* ifs = variables_.find("IFS");
        std::string separator = " ";
        if (ifs && ifs->state == ShellVariable::State::Set && ifs->value) {
          // An IFS set to empty gives an empty separator, so the elements are joined without a
          // gap; an IFS that is not set leaves the space.
          separator = ifs->value->text.text.substr(0, 1);
        }
        ShellText joined;
        for (std::size_t i = 0; i < value->values.size(); ++i) {
          if (i > 0) joined.append(separator);
          joined.append(value->values[i]->text);
        }
        auto text = made(std::move(joined));
        if (!text) return std::unexpected(text.error());
        add({std::move(*text), {}, false, true});
      } else {
        ShellValuePtr text = value->values.empty() ? make_shell_value(ShellText())
                                                   : std::move(value->values.front());
        add({std::move(text), {}, !quoted && value->splittable, quoted});
      }
    } else if (const auto* substitution = std::get_if<ShellSubstitution>(&part)) {
      // The host follows the commands inside the substitution, and false means that the work has
      // to end here. Their output is not known in any case, so the source text stands in for it
      // and is not split at its blanks.
      if (!host_.run_substitution(*substitution)) return std::unexpected(ShellStop{});
      add({unknown_value(substitution->raw), {}, false, substitution->in_double_quotes});
    } else if (const auto* arithmetic = std::get_if<ShellArithmetic>(&part)) {
      const auto value = this->arithmetic(arithmetic->text);
      add({value ? make_shell_value(ShellText(std::to_string(*value)))
                 : unknown_value(arithmetic->raw),
           {},
           !arithmetic->in_double_quotes,
           arithmetic->in_double_quotes});
    }
  }
  // "${A[@]}" of nothing in quotes is no word at all, its quotes included.
  if (vanished && fields.size() == 1 &&
      std::ranges::all_of(fields.front().segments,
                          [](const Segment& segment) { return segment.text().text.empty(); })) {
    // With its segments gone, the field is different from an empty quoted one, and split makes no
    // word of it.
    fields.front().segments.clear();
  }
  return fields;
}

// Cuts one field into words and appends them to `out`. Only the results of unquoted expansions are
// cut; literal and quoted text is added to the current word whole. An empty IFS turns the
// splitting off, and an IFS whose text is not known counts as the default one.
std::expected<void, ShellStop> ShellExpander::split(const RawField& field,
                                                    std::vector<ShellValuePtr>& out) {
  const ShellVariable* ifs_variable = variables_.find("IFS");
  std::string_view ifs = kDefaultIfs;
  bool default_ifs = true;
  if (ifs_variable && ifs_variable->state == ShellVariable::State::Set && ifs_variable->value &&
      ifs_variable->value->text.known()) {
    ifs = ifs_variable->value->text.text;
    default_ifs = false;
  }
  // A field of one value that needs no splitting is that value itself.
  if (const Segment* only = sole_value(field)) {
    // The recorded `has_blank` spares scanning long values, but it answers only for the default
    // separators; with an IFS of the script's own the value has to be scanned.
    const bool whole =
        !only->splittable || ifs.empty() || (default_ifs && !only->shared->has_blank);
    if (whole) {
      const bool quoted = std::ranges::any_of(field.segments, &Segment::quoted);
      // An unquoted expansion of nothing gives no word, while the same in quotes gives an empty
      // one.
      if (quoted || !only->shared->text.text.empty()) out.push_back(only->shared);
      return {};
    }
  }
  // These three carry over from segment to segment, so with V="b c" the word a$V gives "ab" and
  // "c". `have` tells that a word has begun, even an empty quoted one. `after_blank` tells that
  // the last word was ended by a blank, so a separator that follows belongs to the same gap.
  ShellText current;
  bool have = false;
  bool after_blank = false;
  const auto emit = [&]() -> std::expected<void, ShellStop> {
    auto value = made(std::move(current));
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
    current = ShellText();
    return {};
  };
  for (const Segment& segment : field.segments) {
    const ShellText& text = segment.text();
    if (!segment.splittable || ifs.empty()) {
      current.append(text);
      have = have || segment.quoted || !text.text.empty();
      if (!text.text.empty()) after_blank = false;
      continue;
    }
    std::size_t next_unknown = 0;
    std::size_t run_start = 0;  // of the characters not yet copied into `current`
    const auto flush = [&](std::size_t end) {
      if (end > run_start) current.append(text.slice(run_start, end - run_start));
    };
    for (std::size_t at = 0; at < text.text.size();) {
      // Unknown text is stepped over as one unit: the blanks in its source are not separators of
      // its value. It counts as content of the current word.
      if (next_unknown < text.unknowns.size() && text.unknowns[next_unknown].begin == at) {
        at += text.unknowns[next_unknown++].size;
        have = true;
        after_blank = false;
        continue;
      }
      const char c = text.text[at];
      const bool blank = (c == ' ' || c == '\t' || c == '\n') && ifs.contains(c);
      const bool delimiter = !blank && ifs.contains(c);
      if (!blank && !delimiter) {
        have = true;
        after_blank = false;
        ++at;
        continue;
      }
      flush(at);
      run_start = at + 1;
      if (blank) {
        if (have) {
          if (auto emitted = emit(); !emitted) return emitted;
          have = false;
          after_blank = true;
        }
      } else if (have || !after_blank) {
        // A separator that is not a blank ends a word even if that word is empty, unless a blank
        // has just ended one. With IFS=", " the text "a,,b" gives a, an empty word and b, but "a ,
        // b" gives only a and b.
        if (auto emitted = emit(); !emitted) return emitted;
        have = false;
        after_blank = false;
      } else {
        after_blank = false;
      }
      ++at;
    }
    // The rest joins the current word without ending it, since the next segment may continue it.
    flush(text.text.size());
  }
  // A word is added only if one has begun, so "a," split at commas gives one word and no empty one
  // after it.
  if (have) return emit();
  return {};
}

// Gives the words a command would receive. Braces are expanded first, as in bash, so braces that
// come out of a variable's value stay plain text.
std::expected<std::vector<ShellValuePtr>, ShellStop> ShellExpander::fields(const ShellWord& word) {
  const auto words = expand_braces(word, kMaxBraceWords);
  if (!words) {
    host_.refuse(fmt::format("brace expansion makes more than {} words of one", kMaxBraceWords));
    return std::unexpected(ShellStop{});
  }
  std::vector<ShellValuePtr> out;
  for (const ShellWord& each : *words) {
    auto raw = expand_parts(each);
    if (!raw) return std::unexpected(raw.error());
    for (const RawField& field : *raw) {
      if (auto split_done = split(field, out); !split_done)
        return std::unexpected(split_done.error());
    }
  }
  return out;
}

// Gives the word as a single text, without brace expansion or splitting, for places such as
// operands and patterns. Several fields are joined with spaces, so "$@" with a and b becomes "a
// b". A word that is just one value returns that value itself, uncharged.
std::expected<ShellValuePtr, ShellStop> ShellExpander::text(const ShellWord& word) {
  auto raw = expand_parts(word);
  if (!raw) return std::unexpected(raw.error());
  if (raw->size() == 1) {
    if (const Segment* only = sole_value(raw->front())) return only->shared;
  }
  ShellText joined;
  for (std::size_t i = 0; i < raw->size(); ++i) {
    if (i > 0) joined.append(" ");
    for (const Segment& segment : (*raw)[i].segments) joined.append(segment.text());
    // Joining ends once the text is over the limit, and the charge below then refuses it.
    if (joined.text.size() > kMaxExpandedBytes) break;
  }
  return made(std::move(joined));
}

// Builds a matcher from a word, keeping apart what is quoted and what is not: in "*".txt the star
// stands for itself, in *.txt it matches any text. The same holds for expansions, so the value of
// an unquoted $P acts as a pattern.
std::expected<ShellExpander::Pattern, ShellStop> ShellExpander::pattern(const ShellWord& word) {
  Pattern result;
  for (const ShellWordPart& part : word.parts) {
    if (const auto* literal = std::get_if<ShellLiteral>(&part)) {
      if (literal->quoted) {
        result.pattern.add_literal(literal->text);
      } else {
        result.pattern.add_pattern(literal->text);
      }
      continue;
    }
    // Each expansion is wrapped in a word of its own so that text() can expand it while its own
    // quoting is still at hand.
    ShellWord alone;
    alone.parts.push_back(part);
    auto value = text(alone);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->text.known()) result.known = false;
    const bool quoted = std::visit(
        util::Overloaded{[](const ShellLiteral& literal) { return literal.quoted; },
                         [](const auto& expansion) { return expansion.in_double_quotes; }},
        part);
    if (quoted) {
      result.pattern.add_literal((*value)->text.text);
    } else {
      result.pattern.add_pattern((*value)->text.text);
    }
  }
  // `known` is false both for unknown text and for pattern forms the matcher does not handle; in
  // either case the caller leaves its expansion as written.
  if (!result.pattern.supported()) result.known = false;
  return result;
}

}  // namespace tesmari::engine::recipe
