/*
 * Splits a launch-script assignment at its first equals sign and decides whether the left side may
 * be a name. parse_assignment checks the name through is_shell_identifier and trims the rest
 * before strip_matching_quotes sees it, so that blanks around a quoted value do not hide its
 * quotes. The returned ShellAssignment owns copies, while strip_matching_quotes returns a view
 * into its argument.
 */
#include "engine/recipe/shell_assignment.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

bool is_identifier_char(char32_t c) {
  const auto code_point = static_cast<UChar32>(c);
  if (c == U'_' || u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(code_point);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

}  // namespace

std::string_view strip_matching_quotes(std::string_view text) {
  if (text.size() >= 2 && is_quote(text.front()) && text.front() == text.back()) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

bool is_shell_identifier(std::string_view text) {
  const auto code_points = util::decode_utf8(text);
  // The explicit test for empty is needed because all_of is true for an empty range.
  return code_points && !code_points->empty() &&
         std::all_of(code_points->begin(), code_points->end(), is_identifier_char);
}

std::optional<ShellAssignment> parse_assignment(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, equals);
  if (!is_shell_identifier(name)) return std::nullopt;
  const std::string_view value =
      strip_matching_quotes(util::trim_white_space(text.substr(equals + 1)));
  return ShellAssignment{std::string(name), std::string(value)};
}

}  // namespace tesmari::engine::recipe
