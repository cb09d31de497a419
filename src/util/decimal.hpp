#pragma once
// Exact decimal integer grammars for outside text. `std::from_chars` refuses a leading
// "+" and `strtoll` accepts blanks, hexadecimal and octal; these accept only what they say.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tesmari::util {

// An optional single "+" or "-", then one or more ASCII digits and nothing else, fitting
// a signed 64-bit integer. No trimming.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) noexcept;

// An optional single "+", then one or more ASCII digits and nothing else, fitting an
// unsigned 64-bit integer. No trimming.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) noexcept;

}  // namespace tesmari::util
