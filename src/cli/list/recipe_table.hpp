#pragma once
// The recipe table of the `models` command: one row per recipe with its marks and cells,
// and the table's text. Pure: the recipes, the GPUs and the running names come in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/list/running_recipes.hpp"
#include "engine/process/gpu.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::cli::list {

struct RecipeRow {
  std::string name;
  std::string backend_word;
  std::string device;
  std::string parallel_text;
  std::optional<std::int64_t> parallel_value;
  std::string context;
  std::string model;  // shortened only when printed
  std::size_t name_width = 0;  // mark, name and marks, in characters
  bool is_default = false;
  bool is_running = false;
  bool overrides_system = false;
  bool thinks = false;
  int vision_level = 0;
};

// The rows in recipe order. The alias recipe "default" is left out when another recipe
// serves the same back-end; the first such recipe then carries the default mark (and the
// running mark when "default" runs). Without such a recipe "default" is a row of its own.
std::vector<RecipeRow> recipe_rows(const std::vector<engine::recipe::Recipe>& recipes,
                                   const std::vector<engine::process::GpuInfo>& gpus,
                                   const RunningRecipes& running);

// The header and one line per row. Widths count characters, never bytes or escapes; a
// cell wider than its column pushes the rest of its line to the right.
std::string table_text(const std::vector<RecipeRow>& rows);

}  // namespace tesmari::cli::list
