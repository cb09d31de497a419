#pragma once
// UTF-8 validity of outside text (process arguments, file contents).

#include <string_view>

namespace tesmari::util {

// True when `text` is well-formed UTF-8: no stray continuation byte, truncated or
// over-long sequence, surrogate, or code point above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace tesmari::util
