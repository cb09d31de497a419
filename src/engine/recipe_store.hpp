#pragma once
// The recipe store: every recipe of the recipe directories, and the lookup of the one a
// user or a request names. Nothing is cached: every call reads the directories and the
// recipe files again. Plain blocking calls, safe from any thread.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe_store {

using recipe::EngineError;
using recipe::Recipe;

// Every loadable recipe of config::recipe_dirs(), one per name, sorted by name bytes.
// System directories are read first (a later one wins a name), then the user directory,
// whose recipes replace system ones of the same name and then carry `overrides_system`.
// Only direct entries whose extension is exactly "toml" and that are not empty count; a
// file that fails to load is left out with the WARN "Skipping {path}: {error}". Never
// fails.
std::vector<Recipe> load_all();

// The one recipe `query` names, tried in stages: a recipe name equal to it; recipes
// whose model equals it; loose matches (matches_loosely); partial matches
// (matches_partly), of which a single one in the user recipe directory is preferred.
// A stage with two or more candidates fails with ambiguous_error (the partial stage
// with the user directory's candidates when there are several, else with all);
// nothing at all fails with RecipeNotFound carrying `query`.
std::expected<Recipe, EngineError> resolve(std::string_view query);

// The comparison form of a model text: the part after the last "/", then after the
// last "\", without one ".gguf", ".bin" or ".safetensors" (tested in that order, case
// sensitive), in lower case by the full Unicode mapping.
std::string model_basename(std::string_view model);

// `lower_query` is the query in lower case (full Unicode mapping), `query_basename`
// its model_basename. Loosely: the lower-case name or model equals the lower-case
// query, or the model's basename equals the query's.
bool matches_loosely(const Recipe& recipe, std::string_view lower_query,
                     std::string_view query_basename);
// Partly: the lower-case name contains the lower-case query, or the model's basename
// contains the query's.
bool matches_partly(const Recipe& recipe, std::string_view lower_query,
                    std::string_view query_basename);

// AmbiguousRecipe: "Multiple recipes match '{query}'. Use a recipe name instead:\n"
// then one "  {name} ({model})" line per candidate joined by "\n", then
// "\n\nSee all recipes: tesmari models".
EngineError ambiguous_error(std::string_view query, std::span<const Recipe* const> candidates);

}  // namespace tesmari::engine::recipe_store
