#pragma once
// What a status entry shows of its recipe beyond the name, model and kind: the facts the
// recipe layer derives from the recipe's arguments.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/recipe/recipe.hpp"

namespace tesmari::daemon::server {

struct StatusRecipeFacts {
  std::string display_id;                // the model id shown for the recipe
  std::optional<std::int64_t> context;   // configured context length
  std::optional<std::int64_t> parallel;  // parallel request slots
  std::optional<std::string> mtp;        // speculative-decoding label
  bool vision = false;                   // whether the recipe serves images
};

// The facts of `recipe` as the recipe layer derives them.
StatusRecipeFacts status_recipe_facts(const engine::recipe::Recipe& recipe);

}  // namespace tesmari::daemon::server
