#pragma once
// Shortening a text to a number of characters with "…" where the cut is.

#include <cstddef>
#include <string>
#include <string_view>

namespace tesmari::cli::pick {

// `text` when it has at most `max` characters. Otherwise exactly `max` characters: none
// for 0, "…" for 1, the first max - 1 and "…" for 2 to 4, and from 5 on a cut in the
// middle that keeps the first (max - 1) / 2 and the remaining count of the last
// characters ("abcdefghij" to 5: "ab…ij").
std::u32string ellipsize(std::u32string_view text, std::size_t max);

}  // namespace tesmari::cli::pick
