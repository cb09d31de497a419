/*
 * Picks the least quoting that keeps one word intact, first the word itself and otherwise single
 * quotes, inside which bash expands nothing.
 */
#include "engine/recipe/shell_quote.hpp"

#include <algorithm>

namespace tesmari::engine::recipe {
namespace {

bool is_plain_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._/:=-").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_quote(std::string_view word) {
  // Comes first because all_of holds for an empty range and would return nothing, so the word
  // would vanish.
  if (word.empty()) return "''";
  if (std::all_of(word.begin(), word.end(), is_plain_word_char)) return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace tesmari::engine::recipe
