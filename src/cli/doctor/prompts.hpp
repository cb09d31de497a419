#pragma once
// The questions the fixers ask at the console. The end of the input counts as the
// safest answer, so a run with its input closed shows every question once and changes
// nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.hpp"

namespace tesmari::cli::doctor {

// Shows the numbered items and asks "Choice [1-N]: " until the answer is a number from
// 1 to N (an optional leading "+" and decimal digits, blanks around it allowed), saying
// "  Invalid choice." after every other answer. An empty answer or the end of the input
// picks the last item. Returns the chosen item's index, from 0. `items` is not empty.
std::size_t prompt_choice(Console& console, const std::vector<std::string_view>& items);

// Asks "Path to vllm binary: "; the trimmed answer, or nothing for a blank answer or
// the end of the input.
std::optional<std::string> prompt_path(Console& console);

}  // namespace tesmari::cli::doctor
