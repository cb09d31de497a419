#pragma once
// The text form of a recipe argument value: how it appears on a command line and how
// recipe facts compare it as text.

#include <string>

#include "engine/recipe/toml_recipe.hpp"

namespace tesmari::engine::recipe {

// Bool: "true"/"false"; Integer: plain decimal; Float: the shortest round-trip digits
// laid out without an exponent, integral values without a point (2.0 -> "2",
// 7.000000000000001e17 -> "700000000000000100"), "inf", "-inf", "NaN"; String: the text
// itself, unquoted and unescaped.
std::string fmt_toml_value(const TomlValue& value);

}  // namespace tesmari::engine::recipe
