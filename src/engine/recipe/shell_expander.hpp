#pragma once
// Word expansion in bash's order: brace expansion, then parameter expansion, arithmetic
// and command substitution from left to right, then word splitting of what unquoted
// expansions gave, then quote removal. No pathname expansion: a "*" stays as written, as
// bash leaves a pattern that matches no file. What only a run of the script knows (a
// variable the script never sets, the output of a command) stays as written in the text,
// marked as such (ShellText).
//
// A variable the script never sets gives its environment's value only in the forms
// "${NAME:-word}", "${NAME-word}", "${NAME:=word}" and "${NAME=word}" (never for the hub
// token variables, so that a token never lands in a recipe), else its default; HOME is
// always the user's home directory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recipe/shell_arithmetic.hpp"
#include "engine/recipe/shell_pattern.hpp"
#include "engine/recipe/shell_syntax.hpp"
#include "engine/recipe/shell_text.hpp"
#include "engine/recipe/shell_variables.hpp"

namespace tesmari::engine::recipe {

// The longest text an expansion may make. A script that doubles a variable per line
// would otherwise ask for 2^40 bytes in forty lines.
inline constexpr std::size_t kMaxExpandedBytes = std::size_t{1} << 20;
// The most words one word may become by brace expansion.
inline constexpr std::size_t kMaxBraceWords = 10'000;
// The most text all expansions of one import may make together.
inline constexpr std::size_t kMaxProducedBytes = std::size_t{64} << 20;

// What expansion asks of the import that follows the script.
class ShellExpansionHost {
 public:
  virtual ~ShellExpansionHost() = default;
  // Runs the commands of a command substitution, as bash runs them before the command
  // that holds them (they may start the server); false when the import stops there.
  virtual bool run_substitution(const ShellSubstitution& substitution) = 0;
  // Ends the import with `reason`: an expansion passed one of the bounds above.
  virtual void refuse(std::string reason) = 0;
};

// The import stops: the host was told why.
struct ShellStop {};

class ShellExpander {
 public:
  ShellExpander(ShellVariables& variables, ShellExpansionHost& host);

  // The fields a word of a command gives.
  std::expected<std::vector<ShellValuePtr>, ShellStop> fields(const ShellWord& word);
  // The word as one text, without splitting (the value of an assignment, the word of
  // `case`, an operand of "[[ … ]]").
  std::expected<ShellValuePtr, ShellStop> text(const ShellWord& word);
  // The word as a pattern: what quotes hold matches only itself. `known` is false when
  // the pattern holds what only a run knows, or a form the import does not evaluate.
  struct Pattern {
    ShellPattern pattern;
    bool known = true;
  };
  std::expected<Pattern, ShellStop> pattern(const ShellWord& word);

  // The value of an arithmetic expression over the script's variables.
  std::optional<std::int64_t> arithmetic(std::string_view expression);
  // Counts a text of `bytes` that the import made against the bounds (its own size and
  // what all expansions made together); false (with the host told) when it passes one.
  bool account(std::size_t bytes);
  // What matching patterns may still cost, for all of the import.
  std::size_t& pattern_budget() { return pattern_budget_; }

  ShellVariables& variables() { return variables_; }

 private:
  struct Segment;
  struct RawField;
  struct Lookup;
  struct ParamValue;

  std::expected<std::vector<RawField>, ShellStop> expand_parts(const ShellWord& word);
  static const Segment* sole_value(const RawField& field);
  std::expected<ParamValue, ShellStop> expand_param(const ShellParam& param);
  std::expected<ParamValue, ShellStop> operate(const ShellParam& param, const Lookup& lookup);
  Lookup lookup(const ShellParam& param);
  std::optional<ShellValuePtr> environment_value(std::string_view name) const;
  std::expected<void, ShellStop> split(const RawField& field, std::vector<ShellValuePtr>& out);
  std::expected<ShellValuePtr, ShellStop> made(ShellText text);
  ShellValuePtr unknown_value(std::string_view raw) const;
  ShellArithmeticVariables arithmetic_variables();

  ShellVariables& variables_;
  ShellExpansionHost& host_;
  ShellValuePtr home_;
  std::size_t produced_ = 0;
  std::size_t pattern_budget_ = std::size_t{64} << 20;
};

}  // namespace tesmari::engine::recipe
