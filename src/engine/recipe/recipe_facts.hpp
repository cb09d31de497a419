#pragma once
// What the daemon reads of a recipe on every request it serves, worked out once: a
// recipe never changes once loaded, so these never go stale beside it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

struct RecipeFacts {
  std::string path_text;          // util::path_text(recipe.path)
  std::string served_model_name;  // served_model_name(recipe)
  bool reasoning = false;         // reasoning_mode(recipe)
  std::optional<std::uint64_t> prune_mm_after;   // prune_mm_after(recipe)
  std::optional<std::int64_t> parallel_slots;    // parallel_slots(recipe)
  // context_length(recipe) when it reads no file; see context_length below.
  std::optional<std::int64_t> context;
  bool context_reads_file = false;  // context_length_reads_file(recipe)
};

RecipeFacts recipe_facts(const Recipe& recipe);

// The facts of one recipe, worked out by the first call that asks for them, from any
// thread; for a holder whose recipe may still be set up after the holder is made, and
// never changes from that first call on.
class RecipeFactsOnce {
 public:
  const RecipeFacts& of(const Recipe& recipe) const {
    std::call_once(state_->once, [&] { state_->facts = recipe_facts(recipe); });
    return state_->facts;
  }

 private:
  struct State {
    std::once_flag once;
    RecipeFacts facts;
  };
  std::unique_ptr<State> state_ = std::make_unique<State>();
};

// context_length(recipe) for the recipe whose facts `facts` are: read again only when it
// comes from a file.
std::optional<std::int64_t> context_length(const Recipe& recipe, const RecipeFacts& facts);

}  // namespace tesmari::engine::recipe
