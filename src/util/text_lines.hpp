#pragma once
// Line and field helpers for the text that outside tools print.

#include <string_view>
#include <vector>

namespace tesmari::util {

// Splits at line feeds, dropping a carriage return before each; a last line without a
// line feed counts, an empty rest after the last line feed does not.
std::vector<std::string_view> split_lines(std::string_view text);

// `text` without white space at either end.
std::string_view trim(std::string_view text);

}  // namespace tesmari::util
