#pragma once
// Membership of a word in a fixed table of words.

#include <algorithm>
#include <iterator>
#include <string_view>

namespace tesmari::util {

// Whether `word` is one of the entries of `table` (an array or list of string views).
template <typename Table>
bool is_one_of(const Table& table, std::string_view word) {
  return std::ranges::find(table, word) != std::ranges::end(table);
}

}  // namespace tesmari::util
