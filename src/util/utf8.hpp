#pragma once
// UTF-8 text helpers: validation, counting and Unicode white-space trimming.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::util {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// The length (1 to 4) of the well-formed sequence that starts at byte `at`; 0 when the
// bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept;

// The number of code points in `text`; a malformed byte counts as one.
std::size_t code_point_count(std::string_view text) noexcept;

// The code points of `text`; nothing when it is not well-formed UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point` to `out`; a surrogate or a value past U+10FFFF
// is appended as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// `bytes` as UTF-8 text: every ill-formed sequence (each maximal subpart of one) becomes
// U+FFFD, everything else is copied.
std::string to_valid_utf8(std::string_view bytes);

// The first `count` code points of `text` (all of it when it has fewer); a malformed
// byte counts as one code point, as in `code_point_count`.
std::string_view first_code_points(std::string_view text, std::size_t count) noexcept;

// The largest index at or before `index` (capped at the size) that does not fall on a
// UTF-8 continuation byte, so that a cut there splits no character of valid text. It
// backs off at most three bytes.
std::size_t floor_char_boundary(std::string_view text, std::size_t index) noexcept;

// `text` without leading and trailing characters of the Unicode White_Space property
// (tab to carriage return, blank, U+0085, no-break space, the U+2000 spaces, the line
// and paragraph separators and the ideographic space).
std::string_view trim_white_space(std::string_view text) noexcept;

// The runs of `text` between characters of the Unicode White_Space property, in order;
// no empty runs. A malformed byte counts as a character that is not white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// Whether `text` holds nothing but Unicode white space (also when it is empty).
inline bool is_blank(std::string_view text) noexcept {
  return trim_white_space(text).empty();
}

}  // namespace tesmari::util
