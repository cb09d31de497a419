#pragma once
// A recipe built in code, for tests that need no recipe file.

#include <string>

#include "engine/recipe/recipe.hpp"

namespace tesmari::test_support {

inline engine::recipe::Recipe recipe_of(engine::recipe::BackendKind kind, std::string model,
                                        engine::recipe::ArgMap args = {}) {
  engine::recipe::Recipe recipe;
  recipe.backend = kind;
  recipe.model = std::move(model);
  recipe.args = std::move(args);
  return recipe;
}

}  // namespace tesmari::test_support
