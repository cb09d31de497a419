#pragma once
// The "did you mean" of an unrecognised command word.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tesmari::main {

// The candidate closest to `typed` by edit distance (a swap of two neighbouring letters
// counts as one edit), when it is close enough to be a likely typo: at most one edit for
// words shorter than four letters, two otherwise. The first of equally close ones wins.
std::optional<std::string> closest_command(std::string_view typed,
                                           std::span<const std::string> candidates);

}  // namespace tesmari::main
