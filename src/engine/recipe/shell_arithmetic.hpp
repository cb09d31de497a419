#pragma once
// Bash's integer arithmetic: "$(( … ))", "(( … ))", "let", "for (( … ))" and array
// subscripts, with 64-bit numbers that wrap as bash's do.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tesmari::engine::recipe {

// What an expression reads and writes: the variables of the script.
struct ShellArithmeticVariables {
  // The text of a variable (of one element of an array when `index` is given); empty for
  // one that is unset, which counts as 0; nothing when only a run of the script knows it.
  std::function<std::optional<std::string>(std::string_view name,
                                           std::optional<std::int64_t> index)>
      value;
  std::function<void(std::string_view name, std::optional<std::int64_t> index, std::int64_t value)>
      assign;
};

// The value of `expression` (operators of C with "**", numbers as 017, 0x1f and 36#z,
// variables by name, "$NAME" and "${NAME}"), assigning as it goes; nothing when it
// depends on a value the import cannot know, or cannot be evaluated (a syntax error, a
// division by zero, nesting past kMaxShellNesting counted from `depth`).
std::optional<std::int64_t> evaluate_arithmetic(std::string_view expression,
                                                const ShellArithmeticVariables& variables,
                                                std::size_t depth);

}  // namespace tesmari::engine::recipe
