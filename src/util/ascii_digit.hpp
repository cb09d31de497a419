#pragma once
// ASCII digits, without the locale that <cctype> consults.

namespace tesmari::util {

constexpr bool is_ascii_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int ascii_hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tesmari::util
