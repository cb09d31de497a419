#pragma once
// Substring tests against a list of needles.

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace tesmari::util {

// Whether `text` holds one of `needles` as a contiguous substring (an empty needle is in
// every text).
inline bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles,
                             [&](std::string_view needle) { return text.contains(needle); });
}

}  // namespace tesmari::util
