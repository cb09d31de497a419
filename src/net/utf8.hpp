#pragma once
// UTF-8 checks for texts that come off the wire (path captures, JSON strings, queries).

#include <cstddef>
#include <string>
#include <string_view>

namespace tesmari::net {

// The length of the well-formed UTF-8 sequence that starts at `pos` (1 to 4), or 0 when
// the bytes there are not one (overlong forms, surrogates and values above U+10FFFF
// included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;

// The text with every ill-formed part replaced by U+FFFD, one replacement for each
// maximal ill-formed subpart.
std::string to_utf8_lossy(std::string_view text);

}  // namespace tesmari::net
