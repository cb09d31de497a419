#pragma once
// Recipe arguments from the "--flag value" words of an imported command line.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recipe/toml_recipe.hpp"

namespace tesmari::engine::recipe {

// Types a flag's value, never as Bool, keeping the number as written:
// - Integer: an optional single "+" or "-", then ASCII digits, within signed 64 bits
//   ("007" is 7; "9223372036854775808" is not an Integer);
// - Float: optional sign, digits with an optional fraction, optional exponent, holding a
//   "." and within the range of a double, whose value is no whole number ("0.85", ".5";
//   not "1e5", "inf", "1.2.3"); a whole number written with a point ("1.0", "2.",
//   "1.5e1") stays the text as written, since a recipe writes a whole Float as an
//   Integer ("1");
// - String otherwise, the text unchanged ("true" and "" included).
TomlValue parse_flag_value(std::string_view text);

// Collects "--name value" pairs in order. A word of at least two characters beginning
// with "--" is a flag named by the rest of the word ("--" alone names the empty name);
// "--name=value" is the flag with that value, whatever the value holds. Otherwise a flag
// is Bool true when it is the last word or the next word is non-empty, begins with "-"
// and is no number; else the next word (even an empty one, or a negative number such as
// "-1") is its typed value and is consumed. Every other word is skipped on its own. A
// repeated name keeps its first position and takes the later value.
ArgMap collect_flag_args(const std::vector<std::string>& words);

// Whether `word` is the value of the flag before it rather than a flag of its own: any
// word that does not begin with "-", and a negative number ("-1", "-0.5").
bool is_flag_value(std::string_view word);

// A flag word "--name" or "--name=value" (also "-n=value"): its name without the dashes
// and the value written after its "=".
struct FlagWord {
  std::string_view name;
  std::optional<std::string_view> value;
};
FlagWord split_flag_word(std::string_view word);

// The value of the flag at `at`: the one written after its "=", else the next word when
// that is a flag value; nothing when it has none. `at` moves past what it consumed.
std::optional<std::string_view> flag_value(std::span<const std::string> words, std::size_t& at);

// Reads the flag at `at` into `args` under `name`: with its value (flag_value) typed, else
// as Bool true; returns the position after what it consumed.
std::size_t read_flag(std::span<const std::string> words, std::size_t at, std::string name,
                      ArgMap& args);

// One step of `collect_flag_args`: reads the word at `at` (a flag with its value) into
// `args`, or appends it to `skipped` when it is no "--" flag, and returns the position
// after what it consumed. For readers that handle some words themselves between flags.
std::size_t collect_flag_arg(std::span<const std::string> words, std::size_t at, ArgMap& args,
                             std::vector<std::string>& skipped);

}  // namespace tesmari::engine::recipe
