#pragma once
// Recipes built in memory for tests of what the recipe layer reads from them.

#include <string>
#include <utility>
#include <vector>

#include "engine/recipe/recipe.hpp"

namespace tesmari::test_support {

using RecipeArg = std::pair<std::string, engine::recipe::TomlValue>;

// A recipe of `kind` named "plain" for the model "org/plain", with `args` in the order
// given.
inline engine::recipe::Recipe make_recipe(engine::recipe::BackendKind kind,
                                          const std::vector<RecipeArg>& args = {}) {
  engine::recipe::Recipe recipe;
  recipe.name = "plain";
  recipe.model = "org/plain";
  recipe.backend = kind;
  for (const auto& [key, value] : args) recipe.args.insert_or_assign(key, value);
  return recipe;
}

}  // namespace tesmari::test_support
