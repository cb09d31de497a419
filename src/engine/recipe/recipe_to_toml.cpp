/*
 * Builds the recipe text by appending to one string. Top-level lines must come first and the
 * tables after them, because TOML counts every line below a table header as part of that table.
 * Keys are quoted only where they need it, string values always, and floats take their own path
 * because their text decides which type they read back as.
 */
#include "engine/recipe/recipe_to_toml.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "engine/recipe/toml_value_text.hpp"
#include "util/float_text.hpp"

namespace tesmari::engine::recipe {
namespace {

// toml++ refuses number literals of more than about 127 characters; plain digits longer
// than this are written with an exponent instead.
constexpr std::size_t kLongestPlainFloat = 120;
// 2^63, the first whole number above the signed 64-bit range.
constexpr double kTwoPow63 = 9223372036854775808.0;

// Works byte by byte and lets bytes from 0x80 up through, so UTF-8 text stays as it is.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// The empty key needs its own test, since all_of is true for an empty range; it is then written as
// "".
bool is_bare_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string key_text(std::string_view key) {
  return is_bare_key(key) ? std::string(key) : quote(key);
}

// 1e300 has 301 plain digits, past the limit, and comes out as 1e+300. 2^63 gets ".0" after its
// digits; the isfinite test keeps that suffix off the infinities.
std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  std::string text = util::shortest_positional(value);
  if (text.size() > kLongestPlainFloat) {
    // The shortest scientific form of a double takes at most 24 characters, so the conversion
    // cannot run out of room and its error code is not looked at.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific);
    return std::string(buffer.data(), result.ptr);
  }
  // An integral value too large for a 64-bit integer would not read back as one.
  if (std::isfinite(value) && std::fabs(value) >= kTwoPow63) text += ".0";
  return text;
}

std::string value_text(const TomlValue& value) {
  if (const auto* number = std::get_if<double>(&value)) return float_text(*number);
  if (const auto* text = std::get_if<std::string>(&value)) return quote(*text);
  return fmt_toml_value(value);  // Bool and Integer as their plain text
}

void write_line(std::string& out, std::string_view key, std::string_view value) {
  fmt::format_to(std::back_inserter(out), "{} = {}\n", key_text(key), value);
}

void write_optional(std::string& out, std::string_view key,
                    const std::optional<std::string>& value) {
  if (value) write_line(out, key, quote(*value));
}

// `header` goes in unquoted, so it must be a bare key.
void write_env_table(std::string& out, std::string_view header, const EnvMap& env) {
  if (env.empty()) return;
  fmt::format_to(std::back_inserter(out), "\n[{}]\n", header);
  for (const auto& [name, value] : env) write_line(out, name, quote(value));
}

}  // namespace

std::string recipe_to_toml(const Recipe& recipe) {
  std::string out;
  write_optional(out, "inherits", recipe.inherits);
  write_line(out, "backend", quote(written_word(recipe.backend)));
  write_line(out, "model", quote(recipe.model));
  write_optional(out, "runtime", recipe.runtime);
  write_optional(out, "binary", recipe.binary);
  write_optional(out, "image", recipe.image);
  if (!recipe.caps.empty()) {
    std::vector<std::string> words;
    for (const std::string& cap : recipe.caps) words.push_back(quote(cap));
    write_line(out, "caps", fmt::format("[{}]", fmt::join(words, ", ")));
  }
  // EnvMap is ordered by name bytes already.
  write_env_table(out, "env", recipe.env);
  write_env_table(out, "env-prepend", recipe.env_prepend);
  if (!recipe.args.empty()) {
    out += "\n[args]\n";
    // The order of `args` shows in the text, so the same arguments in another order give another
    // fingerprint.
    for (const auto& [name, value] : recipe.args) write_line(out, name, value_text(value));
  }
  return out;
}

}  // namespace tesmari::engine::recipe
