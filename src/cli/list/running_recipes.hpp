#pragma once
// Which recipes the daemon runs, read from its status answer.

#include <set>
#include <string>
#include <string_view>

namespace tesmari::cli::list {

struct RunningRecipes {
  std::set<std::string> recipe_names;
  std::set<std::string> model_names;
};

// Empty unless `body` is a JSON object whose "running" is true; then the string
// "recipe" and "model" of the object itself and of each element of its "models" array.
// Members of other types are skipped one by one.
RunningRecipes running_recipes(std::string_view body);

}  // namespace tesmari::cli::list
