#pragma once
// Fixed-width fields of the client tables. Widths count characters (Unicode scalar
// values), never display cells; a longer value is kept whole and pushes the rest of its
// line to the right.

#include <cstddef>
#include <string>
#include <string_view>

namespace tesmari::cli {

// `text` followed by blanks up to `width` characters.
std::string pad_right(std::string_view text, std::size_t width);

// Blanks up to `width` characters followed by `text`.
std::string pad_left(std::string_view text, std::size_t width);

}  // namespace tesmari::cli
