/*
 * Counts the loaded recipes by back-end kind and prints the counts in one row. The counting works
 * on any span, apart from the loading, which reads files and so blocks its thread.
 */
#include "cli/doctor/check_recipes.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "engine/recipe_store.hpp"

namespace tesmari::cli::doctor {

CheckRow recipes_row(std::span<const engine::recipe::Recipe> recipes) {
  if (recipes.empty()) return CheckRow{"Recipes", "no recipes found", CheckLevel::Warn};
  std::array<std::size_t, engine::recipe::kBackendKindCount> counts{};
  for (const engine::recipe::Recipe& recipe : recipes) {
    // The kind's numeric value is the index, so it must stay below kBackendKindCount, and the
    // order of the labels below depends on the enum's values. Two recipes of kind 0 and one of
    // kind 5 give "3 found (2 vllm, 0 vllm-docker, ...".
    ++counts[static_cast<std::size_t>(recipe.backend)];
  }
  // Kind 5 (trtllm) has no count of its own.
  const std::string detail = fmt::format(
      "{} found ({} vllm, {} vllm-docker, {} llama.cpp, {} openvino, {} acestep, "
      "{} unsloth-studio, {} sglang, {} mlx-vlm, {} velquarin, {} ollama, {} lms, {} tavolune, "
      "{} exllama, {} kelvorn, {} dunel)",
      recipes.size(), counts[0], counts[1], counts[2], counts[3], counts[4], counts[6], counts[7],
      counts[8], counts[9], counts[10], counts[11], counts[12], counts[13], counts[14], counts[15]);
  return CheckRow{"Recipes", detail, CheckLevel::Ok};
}

CheckRow check_recipes() {
  const auto recipes = engine::recipe_store::load_all();
  return recipes_row(recipes);
}

}  // namespace tesmari::cli::doctor
