#pragma once
// The names of bash variables: ASCII letters, digits and "_", not beginning with a digit.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tesmari::engine::recipe {

inline bool is_shell_name_start(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool is_shell_name_char(int c) {
  return is_shell_name_start(c) || (c >= '0' && c <= '9');
}

// Where the run of name characters that begins at `at` ends.
inline std::size_t shell_name_end(std::string_view text, std::size_t at) {
  while (at < text.size() && is_shell_name_char(text[at])) ++at;
  return at;
}

inline bool is_shell_name(std::string_view text) {
  return !text.empty() && is_shell_name_start(text.front()) &&
         std::ranges::all_of(text, [](char c) { return is_shell_name_char(c); });
}

// The head of an assignment "NAME=", "NAME+=", "NAME[SUBSCRIPT]=" or "NAME[SUBSCRIPT]+="
// at the start of a text written outside quotes: its parts, and where the value begins.
struct ShellAssignmentHead {
  std::string_view name;
  std::optional<std::string_view> subscript;
  bool append = false;
  std::size_t value_start = 0;
};

inline std::optional<ShellAssignmentHead> assignment_head(std::string_view text) {
  ShellAssignmentHead head;
  std::size_t at = shell_name_end(text, 0);
  head.name = text.substr(0, at);
  if (!is_shell_name(head.name)) return std::nullopt;
  if (at < text.size() && text[at] == '[') {
    const std::size_t close = text.find(']', at);
    if (close == std::string_view::npos) return std::nullopt;
    head.subscript = text.substr(at + 1, close - at - 1);
    at = close + 1;
  }
  if (at < text.size() && text[at] == '+') {
    head.append = true;
    ++at;
  }
  if (at >= text.size() || text[at] != '=') return std::nullopt;
  head.value_start = at + 1;
  return head;
}

}  // namespace tesmari::engine::recipe
