#pragma once
// A machine of its own (RecipeTree) whose user configuration runs the fake back-end as
// the llama.cpp program ([paths] llama-server) and as the runtime "fake", and the fake
// LM Studio tool as the runtime "lms". Recipes pass the fake's switches through their
// [env] table (FAKE_BACKEND_...).

#include <string_view>

#include "config/daemon_config.hpp"
#include "engine/recipe/recipe.hpp"
#include "support/recipe_tree.hpp"

namespace tesmari::test_support {

class FakeBackendMachine {
 public:
  FakeBackendMachine();

  // Writes "{name}.toml" with `toml` into the user recipe directory and loads it.
  engine::recipe::Recipe recipe(std::string_view name, std::string_view toml) const;
  // The configuration as the daemon loads it.
  config::DaemonConfig config() const { return config::load_config(); }
  const RecipeTree& tree() const { return tree_; }

 private:
  RecipeTree tree_;
};

}  // namespace tesmari::test_support
