#pragma once
// Brace expansion, bash's first step on a command's words: "a{b,c}d" is "abd acd",
// "{1..3}" is "1 2 3". Only braces, commas and dots written outside quotes count.

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/recipe/shell_syntax.hpp"

namespace tesmari::engine::recipe {

// The words `word` stands for after brace expansion (the word itself when it holds
// none); nothing when they would be more than `limit`.
std::optional<std::vector<ShellWord>> expand_braces(const ShellWord& word, std::size_t limit);

}  // namespace tesmari::engine::recipe
