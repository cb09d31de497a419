/*
 * Separates the alias recipe from the list and finds the listed recipe it stands for. find_alias
 * needs the list that still holds the alias, while alias_target needs the one without_alias
 * returns; otherwise the alias could be matched with itself.
 */
#include "cli/pick/alias_target.hpp"

#include <algorithm>

#include "cli/recipe_files/default_alias.hpp"
#include "engine/recipe/same_backend.hpp"

namespace tesmari::cli::pick {

using engine::recipe::Recipe;
using recipe_files::kAliasName;

std::vector<Recipe> without_alias(std::vector<Recipe> recipes) {
  std::erase_if(recipes, [](const Recipe& recipe) { return recipe.name == kAliasName; });
  return recipes;
}

std::optional<Recipe> find_alias(const std::vector<Recipe>& recipes) {
  const auto alias = std::ranges::find(recipes, kAliasName, &Recipe::name);
  if (alias == recipes.end()) return std::nullopt;
  return *alias;
}

std::optional<std::string> alias_target(const std::vector<Recipe>& listed,
                                        const std::optional<Recipe>& alias) {
  if (!alias) return std::nullopt;
  const auto target = std::ranges::find_if(listed, [&alias](const Recipe& recipe) {
    // Names play no part here, since the alias differs from its source by name.
    return engine::recipe::same_backend(recipe, *alias);
  });
  if (target == listed.end()) return std::nullopt;
  return target->name;
}

}  // namespace tesmari::cli::pick
