/*
 * Checks how reasoning_mode weighs a recipe's capabilities, argument switches and names. Many
 * cases use Qwen/Qwen3-8B, which counts as reasoning by its name alone, so a false result there
 * shows that another source overruled the model name.
 */
#include "engine/recipe/reasoning.hpp"

#include <gtest/gtest.h>

#include "engine/recipe/toml_value_text.hpp"
#include "support/make_recipe.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::make_recipe;
using test_support::RecipeArg;

Recipe recipe_for(std::string model, const std::vector<RecipeArg>& args = {}) {
  Recipe recipe = make_recipe(BackendKind::Vllm, args);
  recipe.model = std::move(model);
  return recipe;
}

// A capability beats the arguments: "Reasoning" gives true although the switch says "off", and
// letter case does not matter. When a positive and a negative one are both present, the negative
// one wins.
TEST(ReasoningMode, CapabilitiesDecideFirst) {
  auto recipe = recipe_for("org/plain", {{"reasoning", "off"}});
  EXPECT_FALSE(reasoning_mode(recipe));
  recipe.caps = {"Reasoning"};
  EXPECT_TRUE(reasoning_mode(recipe));
  recipe.caps = {"reasoning", "no-thinking"};
  EXPECT_FALSE(reasoning_mode(recipe));
  recipe = recipe_for("Qwen/Qwen3-8B");
  recipe.caps = {"THOUGHTLESS"};
  EXPECT_FALSE(reasoning_mode(recipe));
}

// The template switch is matched as text: after the colon no space or one space is accepted, but
// with two the false goes unnoticed and the model name decides.
TEST(ReasoningMode, SwitchesInTheArguments) {
  const std::pair<RecipeArg, bool> cases[] = {
      {{"reasoning", "off"}, false},
      {{"reasoning", "FALSE"}, false},
      {{"reasoning", false}, false},
      {{"reasoning", " off"}, true},  // not trimmed: no decision, the model name decides
      {{"reasoning", "no"}, true},
      {{"reasoning", 0}, true},
      {{"chat-template-kwargs", R"({"enable_thinking":false})"}, false},
      {{"default-chat-template-kwargs", R"({"enable_thinking": false})"}, false},
      {{"chat-template-kwargs", R"({"enable_thinking":  false})"}, true},
      {{"chat-template-kwargs", R"({"enable_thinking": true})"}, true},
  };
  for (const auto& [arg, reasons] : cases) {
    SCOPED_TRACE(arg.first + " = " + fmt_toml_value(arg.second));
    EXPECT_EQ(reasoning_mode(recipe_for("Qwen/Qwen3-8B", {arg})), reasons);
  }
}

TEST(ReasoningMode, NamesParserAndModelFamily) {
  auto recipe = recipe_for("Qwen/Qwen3-8B");
  recipe.name = "Qwen3-No-Think";
  EXPECT_FALSE(reasoning_mode(recipe));

  // The value of reasoning-parser does not matter here: even false gives true, because the key is
  // present.
  EXPECT_TRUE(reasoning_mode(recipe_for("org/plain", {{"reasoning-parser", false}})));
  EXPECT_TRUE(reasoning_mode(recipe_for("deepseek-ai/DeepSeek-R1-Distill")));
  EXPECT_TRUE(reasoning_mode(recipe_for("Qwen/QwQ-32B")));
  EXPECT_FALSE(reasoning_mode(recipe_for("meta-llama/Llama-3.1-8B")));
}

}  // namespace
}  // namespace tesmari::engine::recipe
