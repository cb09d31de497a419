#pragma once
// Recipe arguments from the "--flag value" words of an imported command line.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recipe/toml_recipe.hpp"

namespace tesmari::engine::recipe {

// Types a flag's value, never as Bool:
// - Integer: an optional single "+" or "-", then ASCII digits, within signed 64 bits
//   ("007" is 7; "9223372036854775808" is not an Integer);
// - Float: optional sign, digits with an optional fraction, optional exponent, holding a
//   "." and within the range of a double ("0.85", "1.", ".5"; not "1e5", "inf", "1.2.3");
// - String otherwise, the text unchanged ("true" and "" included).
TomlValue parse_flag_value(std::string_view text);

// Collects "--name value" pairs in order. A word of at least two characters beginning
// with "--" is a flag named by the rest of the word (nothing is split at "="; "--" alone
// names the empty name). It is Bool true when it is the last word or the next word is
// non-empty, begins with "-" and is no number; otherwise the next word (even an empty
// one, or a negative number such as "-1") is its typed value and is consumed. Every
// other word is skipped on its own. A repeated name keeps its first position and takes
// the later value.
ArgMap collect_flag_args(const std::vector<std::string>& words);

// Whether `word` is the value of the flag before it rather than a flag of its own: any
// word that does not begin with "-", and a negative number ("-1", "-0.5").
bool is_flag_value(std::string_view word);

// Reads the flag `name` at `at`: with the word after it as its typed value when that is
// a flag value, else as Bool true; returns the position after what it consumed.
std::size_t read_flag(std::span<const std::string> words, std::size_t at, std::string name,
                      ArgMap& args);

// One step of `collect_flag_args`: reads the word at `at` (a flag with its value) into
// `args`, or appends it to `skipped` when it is no "--" flag, and returns the position
// after what it consumed. For readers that handle some words themselves between flags.
std::size_t collect_flag_arg(std::span<const std::string> words, std::size_t at, ArgMap& args,
                             std::vector<std::string>& skipped);

}  // namespace tesmari::engine::recipe
