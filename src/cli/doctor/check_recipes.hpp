#pragma once
// The doctor's "Recipes" row: how many recipes there are of each back-end kind.

#include <span>

#include "cli/doctor/check_row.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::cli::doctor {

// "{total} found ({} vllm, ..., {} dunel)" at Ok with fifteen counts (trtllm recipes
// count in the total only); "no recipes found" at Warn.
CheckRow recipes_row(std::span<const engine::recipe::Recipe> recipes);

// The row of every recipe of the recipe directories; reads the recipe files (blocking).
CheckRow check_recipes();

}  // namespace tesmari::cli::doctor
