#pragma once
// The question-and-answer dialogue of `add`: the back-end kind, the model, the runtime
// and the few settings that matter for the chosen kind.

#include <expected>
#include <string>

#include "cli/console.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::cli::recipe_files {

// Asks the questions on `console` and builds the recipe (no name and no path yet), its
// arguments in the order they were asked. Fails with the error line of a required answer
// left blank ("Error: model is required\n"...) or of a console that cannot be used.
std::expected<engine::recipe::Recipe, std::string> ask_recipe(Console& console);

}  // namespace tesmari::cli::recipe_files
