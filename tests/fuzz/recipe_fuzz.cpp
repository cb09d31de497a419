// Recipes: the record reader, the loader with its inheritance chain, the facts read from
// a loaded recipe, and the writer, whose text must load back to itself.
//
// Input: the recipe's text, then optionally the texts of "base.toml" and "root.toml"
// beside it (separated by "%%" lines), for the recipe to inherit from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/recipe/context.hpp"
#include "engine/recipe/fingerprint.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "engine/recipe/multimodal_limits.hpp"
#include "engine/recipe/parallelism.hpp"
#include "engine/recipe/reasoning.hpp"
#include "engine/recipe/recipe_to_toml.hpp"
#include "engine/recipe/render_args.hpp"
#include "engine/recipe/same_backend.hpp"
#include "engine/recipe/served_model_name.hpp"
#include "engine/recipe/speculation.hpp"
#include "engine/recipe/toml_recipe.hpp"
#include "engine/recipe/vision.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {
using namespace tesmari;
using namespace tesmari::engine::recipe;

void read_facts(const Recipe& recipe) {
  (void)reasoning_mode(recipe);
  (void)served_model_name(recipe);
  (void)model_identity(recipe);
  // A dunel recipe names a JSON file of its own to read; the fuzzer must not open files.
  if (recipe.backend != BackendKind::Dunel) {
    (void)context_length(recipe);
    (void)context_per_slot(recipe);
  }
  (void)has_vision(recipe);
  (void)speculation_label(recipe);
  (void)parallel_slots(recipe);
  (void)tensor_parallel_size(recipe);
  (void)multimodal_limits(recipe);
  (void)render_args(recipe);
  (void)recipe_fingerprint(recipe);
  (void)same_backend(recipe, recipe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size));
  (void)parse_toml_recipe(parts[0]);

  constexpr std::string_view kFiles[] = {"recipe.toml", "base.toml", "root.toml"};
  for (std::size_t i = 0; i < std::size(kFiles); ++i) {
    fuzz::write_scratch_file(kFiles[i], i < parts.size() ? parts[i] : std::string_view{});
  }
  const auto loaded = load_recipe(fuzz::scratch_dir() / "recipe.toml");
  if (!loaded) return 0;
  read_facts(*loaded);

  // Written in place of the recipe, so that its parents resolve as they did.
  const std::string written = recipe_to_toml(*loaded);
  const auto reloaded = load_recipe(fuzz::write_scratch_file("recipe.toml", written));
  fuzz::check(reloaded.has_value(), "the written recipe does not load back");
  fuzz::check(recipe_to_toml(*reloaded) == written,
              "the written recipe loads back as a different recipe");
  return 0;
}
