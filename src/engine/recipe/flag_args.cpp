/*
 * Reads flags by moving a position through a word list: a step looks at the word there, decides
 * whether the next word is its value, stores a typed result and returns where to go on.
 * collect_flag_arg sets aside words that are no "--" flags and hands the rest to read_flag, which
 * gets the value from flag_value and types it with parse_flag_value. The value test and the typing
 * share the same number parsers. Positions passed in must lie inside the list, since `words[at]`
 * is read unchecked.
 */
#include "engine/recipe/flag_args.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <variant>

#include "util/decimal.hpp"

namespace tesmari::engine::recipe {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the run of ASCII digits at the start of `text`.
std::size_t digit_run(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && is_digit(text[length])) ++length;
  return length;
}

// `text` without one leading "+" or "-".
std::string_view unsigned_part(std::string_view text) {
  return !text.empty() && (text.front() == '+' || text.front() == '-') ? text.substr(1) : text;
}

// Decimal notation with a point: sign? (digits ("." digits?)? | "." digits) (e sign? digits)?
bool is_decimal_with_point(std::string_view text) {
  std::string_view rest = unsigned_part(text);
  const std::size_t whole = digit_run(rest);
  rest.remove_prefix(whole);
  if (rest.empty() || rest.front() != '.') return false;
  rest.remove_prefix(1);
  const std::size_t fraction = digit_run(rest);
  // A point needs a digit on at least one side: "2." and ".5" pass, "." and "-." do not.
  if (whole == 0 && fraction == 0) return false;
  rest.remove_prefix(fraction);
  if (rest.empty()) return true;
  if (rest.front() != 'e' && rest.front() != 'E') return false;
  rest = unsigned_part(rest.substr(1));
  // The exponent needs at least one digit and nothing after it: "1.5e-3" passes, "1.5e" and
  // "1.5e3x" do not.
  return !rest.empty() && digit_run(rest) == rest.size();
}

// Infinite results (1.0e999) stay texts, so the user's words are kept.
std::optional<double> parse_float(std::string_view text) {
  // from_chars alone would also accept "inf", "nan" and "1e5", so the notation is checked first.
  if (!is_decimal_with_point(text)) return std::nullopt;
  // `from_chars` takes no "+".
  const std::string_view number = text.starts_with('+') ? text.substr(1) : text;
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

TomlValue parse_flag_value(std::string_view text) {
  if (const auto integer = util::parse_signed_decimal(text)) return *integer;
  // "0.85" truncates to 0, which differs, so it becomes a Float; "2.0" equals its truncation and
  // falls through to the text "2.0".
  if (const auto number = parse_float(text); number && std::trunc(*number) != *number) {
    return *number;
  }
  return std::string(text);
}

bool is_flag_value(std::string_view word) {
  if (!word.starts_with('-')) return true;
  // The number only has to parse: "-2.0" counts as a value here although parse_flag_value keeps it
  // as text.
  return util::parse_signed_decimal(word).has_value() || parse_float(word).has_value();
}

FlagWord split_flag_word(std::string_view word) {
  const std::size_t dashes = word.starts_with("--") ? 2 : 1;
  // The clamp keeps substr from throwing on an empty word. A word without a leading dash loses its
  // first character, so callers check the prefix where that matters.
  const std::string_view rest = word.substr(std::min(dashes, word.size()));
  // Only the first "=" splits: "--a=b=c" is the name "a" with the value "b=c".
  const std::size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return {rest, std::nullopt};
  return {rest.substr(0, equals), rest.substr(equals + 1)};
}

std::optional<std::string_view> flag_value(std::span<const std::string> words, std::size_t& at) {
  const FlagWord flag = split_flag_word(words[at]);
  ++at;
  // "--x=" has a value, the empty text, so read_flag stores "" and not Bool true.
  if (flag.value) return flag.value;
  // The view returned points into `words`, which must outlive it.
  if (at < words.size() && is_flag_value(words[at])) return words[at++];
  return std::nullopt;
}

std::size_t read_flag(std::span<const std::string> words, std::size_t at, std::string name,
                      ArgMap& args) {
  const auto value = flag_value(words, at);
  args.insert_or_assign(std::move(name), value ? parse_flag_value(*value) : TomlValue(true));
  return at;
}

std::size_t collect_flag_arg(std::span<const std::string> words, std::size_t at, ArgMap& args,
                             std::vector<std::string>& skipped) {
  const std::string& word = words[at];
  if (word.size() < 2 || !word.starts_with("--")) {
    skipped.push_back(word);
    return at + 1;
  }
  return read_flag(words, at, std::string(split_flag_word(word).name), args);
}

ArgMap collect_flag_args(const std::vector<std::string>& words) {
  ArgMap args;
  std::vector<std::string> skipped;
  // A step consumes at least one word, so the loop ends. The skipped words are dropped, as this
  // form has no way to return them.
  for (std::size_t at = 0; at < words.size();) at = collect_flag_arg(words, at, args, skipped);
  return args;
}

}  // namespace tesmari::engine::recipe
