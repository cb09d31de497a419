#pragma once
// The names of bash variables: ASCII letters, digits and "_", not beginning with a digit.

#include <algorithm>
#include <string_view>

namespace tesmari::engine::recipe {

inline bool is_shell_name_start(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool is_shell_name_char(int c) {
  return is_shell_name_start(c) || (c >= '0' && c <= '9');
}

inline bool is_shell_name(std::string_view text) {
  return !text.empty() && is_shell_name_start(text.front()) &&
         std::ranges::all_of(text, [](char c) { return is_shell_name_char(c); });
}

}  // namespace tesmari::engine::recipe
