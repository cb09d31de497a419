#pragma once
// How recipe facts read a recipe's arguments and capability words: argument names match
// as exact bytes ("-" and "_" differ, no case folding) and a value counts only in its own
// variant: a number written as text is no Integer.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The value of `key` in `args`, whatever its variant; null when absent.
const TomlValue* find_arg(const Recipe& recipe, std::string_view key);

// The value of `key` when it is an Integer; nothing when absent or of another variant.
std::optional<std::int64_t> integer_arg(const Recipe& recipe, std::string_view key);

// The Integer of the first of `keys` that holds one, whatever its sign; keys of another
// variant are passed over.
std::optional<std::int64_t> first_integer_arg(const Recipe& recipe,
                                              std::initializer_list<std::string_view> keys);

// The value of `key` when it is a String; null otherwise.
const std::string* text_arg(const Recipe& recipe, std::string_view key);

// Whether a capability word equals one of `words` once ASCII letters are folded to
// lower case ("Vision" matches "vision"; other characters must be equal as they are).
bool has_cap(const Recipe& recipe, std::initializer_list<std::string_view> words);

}  // namespace tesmari::engine::recipe
