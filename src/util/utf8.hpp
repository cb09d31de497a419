#pragma once
// UTF-8 text helpers: validation, counting and Unicode white-space trimming.

#include <cstddef>
#include <string>
#include <string_view>

namespace tesmari::util {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// `text` with every malformed byte replaced by U+FFFD, the replacement character.
std::string to_valid_utf8(std::string_view text);

// The number of code points in `text`; a malformed byte counts as one.
std::size_t code_point_count(std::string_view text) noexcept;

// `text` without leading and trailing characters of the Unicode White_Space property
// (tab to carriage return, blank, U+0085, no-break space, the U+2000 spaces, the line
// and paragraph separators and the ideographic space).
std::string_view trim_white_space(std::string_view text) noexcept;

// Whether `text` holds nothing but Unicode white space (also when it is empty).
inline bool is_blank(std::string_view text) noexcept {
  return trim_white_space(text).empty();
}

}  // namespace tesmari::util
