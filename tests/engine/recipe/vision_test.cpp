/*
 * Checks when has_vision says that a recipe accepts images. The tests follow the order in which
 * the evidence counts: listed capabilities, then answers that belong to a backend kind, then a
 * model override, and last the names. Each test sets up a recipe whose weaker evidence says the
 * opposite, or nothing, so that the result shows which source decided.
 */
#include "engine/recipe/vision.hpp"

#include <gtest/gtest.h>

#include "support/make_recipe.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::make_recipe;

Recipe named(BackendKind kind, std::string name, std::string model) {
  Recipe recipe = make_recipe(kind);
  recipe.name = std::move(name);
  recipe.model = std::move(model);
  return recipe;
}

TEST(HasVision, CapabilitiesDecideFirst) {
  auto recipe = make_recipe(BackendKind::MlxVlm);
  // Without capabilities this kind answers yes, and vision is listed too; text-only still
  // overrules both.
  recipe.caps = {"vision", "text-only"};
  EXPECT_FALSE(has_vision(recipe));
  recipe.caps = {"NO-VISION"};
  EXPECT_FALSE(has_vision(recipe));

  // This kind answers no by default, so a yes below can come only from the capabilities.
  recipe = make_recipe(BackendKind::LlamaCpp);
  recipe.caps = {"Vision"};
  EXPECT_TRUE(has_vision(recipe));
  recipe.caps = {"VIDEO"};
  EXPECT_TRUE(has_vision(recipe));
  // Capabilities have to match as whole words; a longer word that contains one does not count.
  recipe.caps = {"visions", "imagery"};
  EXPECT_FALSE(has_vision(recipe));
}

TEST(HasVision, KindsWithTheirOwnAnswer) {
  EXPECT_TRUE(has_vision(make_recipe(BackendKind::MlxVlm)));
  EXPECT_FALSE(has_vision(named(BackendKind::LlamaCpp, "qwen-vl", "org/Qwen2.5-VL-7B")));
  // The presence of the mmproj argument is enough, even with the value false.
  EXPECT_TRUE(has_vision(make_recipe(BackendKind::LlamaCpp, {{"mmproj", false}})));
}

TEST(HasVision, LanguageModelOnlyOverridesTheName) {
  for (const char* overrides :
       {R"({"language_model_only":true})", R"({"x": 1, "language_model_only": true})"}) {
    auto recipe = make_recipe(BackendKind::Vllm, {{"json-model-override-args", overrides}});
    recipe.name = "qwen-vl";
    EXPECT_FALSE(has_vision(recipe)) << overrides;
  }
  auto recipe = make_recipe(BackendKind::Vllm,
                            {{"json-model-override-args", R"({"language_model_only": false})"}});
  // The name has to speak for vision here, or the test could not tell an override of false from a
  // missing one.
  recipe.name = "qwen-vl";
  EXPECT_TRUE(has_vision(recipe));
}

// In these names vl counts after a hyphen or an underscore, as in Qwen-VL and m_vl, but not at the
// start of vl-first. The family llava is known only for Ollama: the same llava:7b gives no for
// Vllm.
TEST(HasVision, ReadsNamesAndOllamaFamilies) {
  EXPECT_TRUE(has_vision(named(BackendKind::Vllm, "Qwen-VL", "org/m")));
  EXPECT_TRUE(has_vision(named(BackendKind::Vllm, "x", "org/VISION-model")));
  EXPECT_TRUE(has_vision(named(BackendKind::SgLang, "x", "org/m_vl")));
  EXPECT_FALSE(has_vision(named(BackendKind::Vllm, "x", "org/vl-first")));
  EXPECT_FALSE(has_vision(named(BackendKind::Vllm, "x", "llava:7b")));

  for (const char* model :
       {"llava:7b", "Qwen3.5:9b", "qwen3.8", "minicpm-v:8b", "moondream", "library/llava"}) {
    EXPECT_TRUE(has_vision(named(BackendKind::Ollama, "x", model))) << model;
  }
  // A family has to start the model's name: my-qwen3.5 fails, while library/llava above passes
  // because the part before the slash is ignored. qwen3:8b lacks the .5 that the family asks for.
  for (const char* model : {"qwen3:8b", "my-qwen3.5", "llama3.2:3b"}) {
    EXPECT_FALSE(has_vision(named(BackendKind::Ollama, "x", model))) << model;
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
