#pragma once
// Whole numbers on the command line: decimal digits with an optional leading "+" and
// nothing else, within the range of the receiving type. The parser's own conversion would
// also take "0x10", "010" (octal), " 5" and "-1" (wrapped), and saturate on overflow.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace CLI {
class Validator;
}

namespace tesmari::main {

// The value of `text`, or the reason it is refused (e.g. "65536 is not in 0..=65535").
std::expected<std::uint64_t, std::string> parse_strict_unsigned(std::string_view text,
                                                                std::uint64_t max);

// A transform that refuses what `parse_strict_unsigned` refuses and rewrites the value as
// canonical decimal, so that the parser's own conversion reads it unchanged.
CLI::Validator strict_unsigned(std::uint64_t max);

}  // namespace tesmari::main
