#pragma once
// The recipe fingerprint: the key of the VRAM cache and of the cached figures in the
// recipe list.

#include <string>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// 64 lower-case hexadecimal digits of the SHA-256 of: the bytes of the file at
// `recipe.path` as stored (the canonical text instead when the path names no readable
// regular file), the separator "\n---canonical---\n", and the canonical text
// recipe_to_toml(recipe). So a comment added to the file changes it, and so does an
// edit of a parent (through the canonical text); a byte copy of a file under another
// name keeps it. Reads the file on every call; never fails.
std::string recipe_fingerprint(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
