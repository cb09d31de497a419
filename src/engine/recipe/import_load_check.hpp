#pragma once
// The last step of a launch-script import: the recipe must load as the file it becomes.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// Physical lines of a script (from 1, both ends included).
struct ScriptLineSpan {
  std::size_t first = 0;
  std::size_t last = 0;
  friend bool operator==(const ScriptLineSpan&, const ScriptLineSpan&) = default;
};

// `recipe` when the recipe loader reads its written text (recipe_to_toml) back without
// fault, as the file at the recipe's path. Otherwise RecipeParse "{path}: line {N}: the
// imported recipe would not load: {the loader's reason}", where `text` is the script
// and N the first line of `read` (the spans in the order the import read them) that
// holds a NUL character, the one character of a script that no recipe can carry; the
// first line of `read` when none does.
std::expected<Recipe, EngineError> loadable_import(Recipe recipe, std::string_view text,
                                                   std::span<const ScriptLineSpan> read);

}  // namespace tesmari::engine::recipe
