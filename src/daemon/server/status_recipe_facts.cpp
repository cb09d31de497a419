/*
 * Asks the recipe layer for each fact and keeps nothing: status_entries calls this again for every
 * entry of every snapshot, with the recipe held by that entry's model, so the facts always match
 * that recipe's arguments.
 */
#include "daemon/server/status_recipe_facts.hpp"

#include "engine/recipe/context.hpp"
#include "engine/recipe/parallelism.hpp"
#include "engine/recipe/served_model_name.hpp"
#include "engine/recipe/speculation.hpp"
#include "engine/recipe/vision.hpp"

namespace tesmari::daemon::server {

StatusRecipeFacts status_recipe_facts(const engine::recipe::Recipe& recipe) {
  return StatusRecipeFacts{.display_id = engine::recipe::model_identity(recipe),
                           .context = engine::recipe::context_length(recipe),
                           .parallel = engine::recipe::parallel_slots(recipe),
                           .mtp = engine::recipe::speculation_label(recipe),
                           .vision = engine::recipe::has_vision(recipe)};
}

}  // namespace tesmari::daemon::server
