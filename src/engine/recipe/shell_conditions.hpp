#pragma once
// The tests of "[ … ]", "test …" and "[[ … ]]", decided where the values the script sets
// decide them: string and number comparisons, "-n", "-z", "-v", "!", and "&&"/"||" (or
// "-a"/"-o") of those, patterns on the right of "==" in "[[ … ]]". What depends on the
// machine (a file, a regular expression match, a value only a run knows) is Unknown.

#include <cstdint>
#include <expected>
#include <span>

#include "engine/recipe/shell_expander.hpp"
#include "engine/recipe/shell_syntax.hpp"
#include "engine/recipe/shell_text.hpp"

namespace tesmari::engine::recipe {

// The exit status of a command as the import knows it.
enum class ShellStatus : std::uint8_t { Success, Failure, Unknown };

ShellStatus negate(ShellStatus status);

// "test ARGS" and "[ ARGS ]" (without the "]"), on the expanded arguments.
ShellStatus evaluate_test(std::span<const ShellValuePtr> args, ShellExpander& expander);

// "[[ EXPRESSION ]]"; its words are expanded as they are reached.
std::expected<ShellStatus, ShellStop> evaluate_condition(const ShellCondition& expression,
                                                         ShellExpander& expander);

}  // namespace tesmari::engine::recipe
