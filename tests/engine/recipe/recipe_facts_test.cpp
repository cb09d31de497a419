#include "engine/recipe/recipe_facts.hpp"

#include <gtest/gtest.h>

#include "engine/recipe/context.hpp"
#include "support/make_recipe.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::make_recipe;
using test_support::TempDir;

// A context that comes from a file is read again at every look; one from the arguments
// is the one worked out with the facts.
TEST(RecipeFacts, ReadsAContextFromAFileAgainOnEveryLook) {
  TempDir dir;
  const std::string config = dir.write("dunel.json", R"({"context": 4096})").string();
  const Recipe from_file = make_recipe(BackendKind::Dunel, {{"config", config}});
  const Recipe from_args = make_recipe(BackendKind::Dunel, {{"config", config}, {"c", 8}});
  const RecipeFacts file_facts = recipe_facts(from_file);
  const RecipeFacts arg_facts = recipe_facts(from_args);
  EXPECT_EQ(context_length(from_file, file_facts), 4096);
  EXPECT_EQ(context_length(from_args, arg_facts), 8);

  dir.write("dunel.json", R"({"context": 2048})");
  EXPECT_EQ(context_length(from_file, file_facts), 2048);
  EXPECT_EQ(context_length(from_args, arg_facts), 8);
}

// The facts are worked out by the first call, whatever the recipe is then.
TEST(RecipeFacts, AreWorkedOutOnceByTheFirstLook) {
  Recipe recipe = make_recipe(BackendKind::LlamaCpp, {{"parallel", 4}, {"prune-mm-after", 2}});
  const RecipeFactsOnce once;
  EXPECT_EQ(once.of(recipe).parallel_slots, 4);
  EXPECT_EQ(once.of(recipe).prune_mm_after, 2u);
  recipe.args.insert_or_assign("parallel", 8);
  EXPECT_EQ(once.of(recipe).parallel_slots, 4);
}

}  // namespace
}  // namespace tesmari::engine::recipe
