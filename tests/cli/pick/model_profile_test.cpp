#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cli/pick/model_profile.hpp"
#include "cli/pick/model_tokens.hpp"
#include "support/make_recipe.hpp"

namespace tesmari::cli::pick {
namespace {

using engine::recipe::BackendKind;
using engine::recipe::Recipe;

Recipe recipe(std::string name, std::string model,
              const std::vector<test_support::RecipeArg>& args = {}) {
  Recipe made = test_support::make_recipe(BackendKind::LlamaCpp, args);
  made.name = std::move(name);
  made.model = std::move(model);
  return made;
}

void expect_rating(const AxisRating& rating, bool known, double score, std::string_view text,
                   std::string_view label) {
  SCOPED_TRACE(std::string(label));
  EXPECT_EQ(rating.known, known);
  EXPECT_NEAR(rating.score, score, 1e-5);
  EXPECT_EQ(rating.text, text);
  EXPECT_EQ(rating.label, label);
}

TEST(ModelProfile, RatesTheWorkedExampleOnEveryAxis) {
  const ModelProfile profile = build_profile(recipe("coder", "Org/Coder-30B-A3B-GGUF:Q4_K_M"), 64);
  expect_rating(profile[Axis::Intelligence], true, 0.69565, "30B MoE", "INTELLIGENCE");
  expect_rating(profile[Axis::Speed], true, 0.91875, "Q4_K_M MoE \u00b7 ~4.5 bits", "SPEED");
  expect_rating(profile[Axis::Speculation], false, 0, "", "SPECULATION");
  expect_rating(profile[Axis::Memory], true, 1 - 16.875 / 64, "16.9 GB / 64 GB RAM", "MEMORY");
  expect_rating(profile[Axis::Accuracy], true, 0.5625, "Reduced \u00b7 Q4_K_M", "ACCURACY");
}

// One case per rule of the name, model and argument readings; the axes that a case does
// not name are not checked.
struct RatingCase {
  const char* label;
  Recipe recipe;
  std::optional<double> memory_gib;
  Axis axis;
  bool known;
  double score;
  std::string text;
};

TEST(ModelProfile, ReadsNameModelAndArguments) {
  const std::vector<RatingCase> cases = {
      {"IQ4_XS: the scan finds the q after the i", recipe("x", "Org/M-7B-IQ4_XS.gguf"), 64,
       Axis::Speed, true, 0.75, "Q4_XS \u00b7 ~4 bits"},
      {"IQ4_XS accuracy", recipe("x", "Org/M-7B-IQ4_XS.gguf"), 64, Axis::Accuracy, true, 0.5,
       "Reduced \u00b7 Q4_XS"},
      {"-1.5B is cut at the point", recipe("x", "Org/Tiny-1.5B"), 64, Axis::Intelligence, true,
       0.15 + 0.85 * std::log(5.0) / std::log(200.0), "5B"},
      {"0b clamps to 0", recipe("x", "org/m-0b"), 64, Axis::Intelligence, true, 0, "0B"},
      {"above 200B stays at 1", recipe("x", "org/m-480b"), 64, Axis::Intelligence, true, 1, "480B"},
      {"a3b alone gives no parameter count", recipe("x", "org/m-a3b"), 64, Axis::Intelligence,
       false, 0, "unknown"},
      {"FP8 speed", recipe("x", "Qwen3-8B-FP8"), 64, Axis::Speed, true, 0.5, "FP8 \u00b7 ~8 bits"},
      {"FP8 accuracy is native", recipe("x", "Qwen3-8B-FP8"), 64, Axis::Accuracy, true, 1.0,
       "Native \u00b7 FP8"},
      {"FP8 weights", recipe("x", "Qwen3-8B-FP8"), 64, Axis::Memory, true, 1 - 8.0 / 64,
       "8.0 GB / 64 GB RAM"},
      {"f8 without the p", recipe("x", "org/m-7b-f8"), 64, Axis::Speed, true, 0.5,
       "FP8 \u00b7 ~8 bits"},
      {"BF16 speed falls to the floor", recipe("x", "org/m-7b-BF16"), 64, Axis::Speed, true, 0.1,
       "BF16 \u00b7 ~16 bits"},
      {"2-bit", recipe("x", "org/m-7b-q2_0"), 64, Axis::Speed, true, 0.875, "Q2_0 \u00b7 ~2 bits"},
      {"2-bit MoE is capped", recipe("x", "org/m-30b-a3b-q2_0"), 64, Axis::Speed, true, 0.95,
       "Q2_0 MoE \u00b7 ~2 bits"},
      {"xl adds 0.4", recipe("x", "org/m-q2_xl"), 64, Axis::Accuracy, true, 0.3,
       "Reduced \u00b7 Q2_XL"},
      {"k wins over xl", recipe("x", "org/m-q3_k_xl"), 64, Axis::Speed, true, 1 - 0.0625 * 3.5,
       "Q3_K_XL \u00b7 ~3.5 bits"},
      {"q6_k is very high", recipe("x", "org/m-q6_k"), 64, Axis::Accuracy, true, 6.5 / 8,
       "Very high \u00b7 Q6_K"},
      {"q5_k_m is high", recipe("x", "org/m-q5_k_m"), 64, Axis::Accuracy, true, 5.5 / 8,
       "High \u00b7 Q5_K_M"},
      {"awq", recipe("x", "org/m-awq"), 64, Axis::Accuracy, true, 0.5, "Reduced \u00b7 AWQ"},
      {"nvfp4 before fp4", recipe("x", "org/m-nvfp4"), 64, Axis::Accuracy, true, 0.5,
       "Reduced \u00b7 NVFP4"},
      {"moe in the name", recipe("my-moe", "org/m-7b-q8_0"), 64, Axis::Intelligence, true,
       0.15 + 0.85 * std::log(7.0) / std::log(200.0), "7B MoE"},
      {"bf16 in the name beats the model's GGUF token", recipe("x-bf16", "org/m-q4_k_m"), 64,
       Axis::Speed, true, 0.1, "BF16 \u00b7 ~16 bits"},
      {"no memory figure", recipe("x", "org/m-7b-q8_0"), std::nullopt, Axis::Memory, false, 0,
       "unknown"},
      {"no parameter count, no memory rating", recipe("x", "org/m-q8_0"), 64, Axis::Memory, false,
       0, "unknown"},
      {"no parameter count, speed still rated", recipe("x", "org/m-q8_0"), 64, Axis::Speed, true,
       0.5, "Q8_0 \u00b7 ~8 bits"},
      {"no quantisation", recipe("x", "org/m-7b"), 64, Axis::Accuracy, false, 0, "unknown"},
      {"weights beyond memory", recipe("x", "org/m-70b-bf16"), 64, Axis::Memory, true, 0,
       "140.0 GB / 64 GB RAM"},
      {"mtp in the model", recipe("x", "org/m-mtp"), 64, Axis::Speculation, true, 1.0 / 3, "MTP"},
      {"speculative-config text",
       recipe("x", "org/m", {{"speculative-config", std::string("{\"method\":\"DFlash\"}")}}), 64,
       Axis::Speculation, true, 2.0 / 3, "DFlash"},
      {"skarvel is tried first",
       recipe("x-mtp", "org/m", {{"speculative-config", std::string("skarvel")}}), 64,
       Axis::Speculation, true, 1, "Skarvel"},
      {"a number as speculative-config adds nothing",
       recipe("x", "org/m", {{"speculative-config", std::int64_t{3}}}), 64, Axis::Speculation,
       false, 0, ""},
  };
  for (const RatingCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ModelProfile profile = build_profile(c.recipe, c.memory_gib);
    const AxisRating& rating = profile[c.axis];
    EXPECT_EQ(rating.known, c.known);
    EXPECT_NEAR(rating.score, c.score, 1e-9);
    EXPECT_EQ(rating.text, c.text);
  }
}

TEST(ModelProfile, ProfilesFollowTheRecipeOrder) {
  const auto profiles =
      build_profiles({recipe("a", "org/m-7b"), recipe("b", "org/m-70b")}, std::nullopt);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0][Axis::Intelligence].text, "7B");
  EXPECT_EQ(profiles[1][Axis::Intelligence].text, "70B");
}

TEST(ModelTokens, SplitAtEveryCharacterThatIsNoLetterOrNumber) {
  using Tokens = std::vector<std::string>;
  EXPECT_EQ(split_tokens("coder Org/Coder-30B.A3B:Q4_K_M"),
            (Tokens{"coder", "org", "coder", "30b", "a3b", "q4", "k", "m"}));
  EXPECT_EQ(split_tokens("a--b"), (Tokens{"a", "", "b"}));
  // Letters and numbers of other scripts join words; their case is folded too.
  EXPECT_EQ(split_tokens("Modèle-ÉTÉ²x"), (Tokens{"modèle", "été²x"}));
  EXPECT_TRUE(has_active_params(split_tokens("m-A22B")));
  EXPECT_FALSE(has_active_params(split_tokens("m-ab a3xb")));
  EXPECT_EQ(parameter_billions(split_tokens("m-e4b-a3b-12b-7b")), 12.0);
  EXPECT_EQ(parameter_billions(split_tokens("m-b")), std::nullopt);
}

}  // namespace
}  // namespace tesmari::cli::pick
