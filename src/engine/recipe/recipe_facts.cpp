/*
 * Gathers the values a request needs from a recipe into one struct, but withholds the context
 * length when a file decides it. Asking for the length then goes back to the recipe; otherwise the
 * stored answer is returned.
 */
#include "engine/recipe/recipe_facts.hpp"

#include "engine/recipe/context.hpp"
#include "engine/recipe/multimodal_limits.hpp"
#include "engine/recipe/parallelism.hpp"
#include "engine/recipe/reasoning.hpp"
#include "engine/recipe/served_model_name.hpp"
#include "util/path_text.hpp"

namespace tesmari::engine::recipe {

RecipeFacts recipe_facts(const Recipe& recipe) {
  const bool context_reads_file = context_length_reads_file(recipe);
  // An empty `context` can mean either no length or one still to be read, so test
  // context_reads_file first.
  return RecipeFacts{
      .path_text = util::path_text(recipe.path),
      .served_model_name = served_model_name(recipe),
      .reasoning = reasoning_mode(recipe),
      .prune_mm_after = prune_mm_after(recipe),
      .parallel_slots = parallel_slots(recipe),
      .context = context_reads_file ? std::nullopt : context_length(recipe),
      .context_reads_file = context_reads_file,
  };
}

std::optional<std::int64_t> context_length(const Recipe& recipe, const RecipeFacts& facts) {
  return facts.context_reads_file ? context_length(recipe) : facts.context;
}

}  // namespace tesmari::engine::recipe
