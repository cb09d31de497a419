#pragma once
// Comparing words while folding only the ASCII letters, for recipe words such as
// capability names and switch values ("Vision", "OFF").

#include <string_view>

namespace tesmari::util {

// Whether `a` and `b` are equal once "A" to "Z" are taken as "a" to "z"; every other
// byte must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

}  // namespace tesmari::util
