/*
 * Reads the daemon's status body into two sets, one of recipe names and one of model names. Names
 * at the top level and in the "models" array land in the same sets, so a model reported in both
 * places counts once. An unreadable body gives empty sets rather than an error.
 */
#include "cli/list/running_recipes.hpp"

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"

namespace tesmari::cli::list {
namespace {

void add_names(const nlohmann::json& entry, RunningRecipes& running) {
  if (const std::string* recipe = util::find_string_member(entry, "recipe")) {
    running.recipe_names.insert(*recipe);
  }
  if (const std::string* model = util::find_string_member(entry, "model")) {
    running.model_names.insert(*model);
  }
}

}  // namespace

RunningRecipes running_recipes(std::string_view body) {
  RunningRecipes running;
  const auto status = util::parse_json(body);
  if (!status) return running;
  const nlohmann::json* flag = util::find_member(*status, "running");
  // The type test has to come before get<bool>, which throws for a value that is not a boolean.
  if (flag == nullptr || !flag->is_boolean() || !flag->get<bool>()) return running;
  add_names(*status, running);
  if (const nlohmann::json* models = util::find_member(*status, "models");
      models != nullptr && models->is_array()) {
    for (const nlohmann::json& entry : *models) add_names(entry, running);
  }
  return running;
}

}  // namespace tesmari::cli::list
