/*
 * Cuts a text into lower-cased tokens and reads model facts from the resulting list. split_tokens
 * walks the UTF-8 bytes one code point at a time; the two readers scan its output, which is why
 * they test for lower-case "a" and "b" alone. No state is kept between calls.
 */
#include "cli/pick/model_tokens.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/ascii_digit.hpp"
#include "util/unicode_case.hpp"

namespace tesmari::cli::pick {
namespace {

// Letters and numbers of every script: the Alphabetic property or a number category.
bool is_alphanumeric(UChar32 point) {
  if (u_hasBinaryProperty(point, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(point);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, util::is_ascii_digit);
}

}  // namespace

std::vector<std::string> split_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  std::int32_t at = 0;
  while (at < length) {
    // The byte offset where the current character begins. U8_NEXT moves `at` past the character,
    // so a cut ends the piece at `before` and starts the next at `at`, even when the separator
    // takes several bytes.
    const std::int32_t before = at;
    UChar32 point = 0;
    // A malformed sequence comes out negative and cuts like any other non-letter.
    U8_NEXT(text.data(), at, length, point);
    if (point < 0 || !is_alphanumeric(point)) {
      tokens.push_back(util::to_lower_full(text.substr(start, before - start)));
      start = at;
    }
  }
  // The rest after the last cut is added even when empty, so the list is never empty: "" gives one
  // empty token.
  tokens.push_back(util::to_lower_full(text.substr(start)));
  return tokens;
}

bool has_active_params(const std::vector<std::string>& tokens) {
  return std::ranges::any_of(tokens, [](std::string_view token) {
    // The length test comes first because front() and back() need a non-empty token and size() - 2
    // must not wrap.
    return token.size() >= 3 && token.front() == 'a' && token.back() == 'b' &&
           all_ascii_digits(token.substr(1, token.size() - 2));
  });
}

std::optional<double> parameter_billions(const std::vector<std::string>& tokens) {
  for (std::string_view token : tokens) {
    if (token.size() < 2 || token.back() != 'b') continue;
    const std::string_view digits = token.substr(0, token.size() - 1);
    if (!all_ascii_digits(digits)) continue;
    double value = 0;
    // A run of digits too large for a double leaves `value` at 0, which is still returned as a
    // count.
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  }
  return std::nullopt;
}

}  // namespace tesmari::cli::pick
