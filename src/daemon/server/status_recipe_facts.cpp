#include "daemon/server/status_recipe_facts.hpp"

namespace tesmari::daemon::server {

// Provisional: the recipe layer's fact functions (model_identity, context_length,
// parallel_slots, speculation_label, has_vision) replace these values when they are in
// the tree; until then an entry shows the model text and no facts.
StatusRecipeFacts status_recipe_facts(const engine::recipe::Recipe& recipe) {
  return StatusRecipeFacts{.display_id = recipe.model,
                           .context = std::nullopt,
                           .parallel = std::nullopt,
                           .mtp = std::nullopt,
                           .vision = false};
}

}  // namespace tesmari::daemon::server
