/*
 * Turns a recipe's settings into the slot, context and reasoning values of its table row. The
 * three functions are independent of one another: each asks the engine's argument helpers in order
 * of preference and settles on a default when they find nothing.
 */
#include "cli/list/recipe_cells.hpp"

#include <fmt/format.h>

#include "cli/fixed_point_text.hpp"
#include "engine/recipe/arg_lookup.hpp"
#include "engine/recipe/context.hpp"
#include "engine/recipe/parallelism.hpp"
#include "engine/recipe/reasoning.hpp"
#include "engine/recipe/toml_value_text.hpp"

namespace tesmari::cli::list {

using engine::recipe::BackendKind;
using engine::recipe::Recipe;

// The number travels beside its text so that the table can choose a colour by value; "-" carries
// no number.
ParallelCell parallel_column(const Recipe& recipe) {
  if (recipe.backend == BackendKind::OpenVino || recipe.backend == BackendKind::AceStep) {
    return {.text = "-", .value = std::nullopt};
  }
  auto slots = engine::recipe::first_integer_arg(
      recipe, {"parallel", "max-running-requests", "max-num-seqs", "num-parallel"});
  if (!slots) slots = engine::recipe::parallel_slots(recipe);
  const std::int64_t value = slots.value_or(1);
  return {.text = std::to_string(value), .value = value};
}

std::string context_column(const Recipe& recipe) {
  auto context = engine::recipe::context_per_slot(recipe);
  if (!context) context = engine::recipe::context_length(recipe);
  const std::int64_t tokens = context.value_or(0);
  if (tokens <= 0) return "-";
  if (tokens < 1024) return std::to_string(tokens);
  // Exact multiples are printed by integer division; other sizes go through rounding, so 8192
  // gives "8K" and 8200, about 8.01, gives "8K" as well.
  if (tokens % 1024 == 0) return fmt::format("{}K", tokens / 1024);
  return fixed_point_text(static_cast<double>(tokens) / 1024.0, 0) + "K";
}

bool thinking_enabled(const Recipe& recipe) {
  if (!engine::recipe::reasoning_mode(recipe)) return false;
  for (const char* key : {"chat-template-kwargs", "default-chat-template-kwargs"}) {
    const auto* value = engine::recipe::find_arg(recipe, key);
    if (value == nullptr) continue;
    // The search runs on the printed value and accepts the colon with or without one blank after
    // it. A hit under either key is enough to switch the result to false.
    const std::string text = engine::recipe::fmt_toml_value(*value);
    if (text.contains("\"enable_thinking\":false") ||
        text.contains("\"enable_thinking\": false")) {
      return false;
    }
  }
  return true;
}

}  // namespace tesmari::cli::list
