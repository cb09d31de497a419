/*
 * Checks how image and video limits are read from a JSON text argument, and how the prune
 * threshold is taken from integer arguments first and from the sum of those limits otherwise.
 */
#include "engine/recipe/multimodal_limits.hpp"

#include <gtest/gtest.h>

#include "support/make_recipe.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::make_recipe;
using test_support::RecipeArg;

// An object gives a result even when its values are unusable: -1 and the text "3" both read as 0.
// An array, text that is not JSON or an integer argument gives no result.
TEST(MultimodalLimits, ReadsNonNegativeIntegersOfTheJsonObject) {
  const auto limits = [](test_support::RecipeArg arg) {
    return multimodal_limits(make_recipe(BackendKind::Vllm, {arg}));
  };
  const auto both = limits({"limit-mm-data-per-request", R"({"image": 2, "video": 1})"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->image, 2u);
  EXPECT_EQ(both->video, 1u);
  const auto odd = limits({"limit-mm-data-per-request", R"({"image": -1, "video": "3"})"});
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->image, 0u);
  EXPECT_EQ(odd->video, 0u);
  EXPECT_FALSE(limits({"limit-mm-data-per-request", "[2]"}));
  EXPECT_FALSE(limits({"limit-mm-data-per-request", "image=2"}));
  EXPECT_FALSE(limits({"limit-mm-data-per-request", 2}));
}

// The order of the keys decides, not that of the arguments: prune-mm-after with 1 wins over the 4
// listed before it. A key set to 0 is an answer, but limits that add up to 0 give none. The sum
// stops at UINT64_MAX; wrapping round to 0 would turn a huge limit into no value.
TEST(PruneMmAfter, TakesTheFirstIntegerKeyElseTheLimits) {
  const std::pair<std::vector<RecipeArg>, std::optional<std::uint64_t>> cases[] = {
      {{{"prune-mm-after", 3}}, 3},
      {{{"prune-mm-after", 0}, {"prune-mm-count", 5}}, 0},
      {{{"prune_mm_after", "3"}, {"prune-mm-count", 5}}, 5},
      {{{"prune-images-and-videos-after", 4}, {"prune-mm-after", 1}}, 1},
      // A negative count ends the key search; only the limits can still give a value.
      {{{"prune-mm-after", -1}, {"prune-mm-count", 5}}, std::nullopt},
      {{{"prune-mm-after", -1},
        {"prune-mm-count", 5},
        {"limit-mm-data-per-request", R"({"image": 2, "video": 1})"}},
       3},
      {{{"limit-mm-data-per-request", R"({"image": 0})"}}, std::nullopt},
      {{{"limit-mm-data-per-request", R"({"image": 18446744073709551615, "video": 1})"}},
       UINT64_MAX},
      {{{"limit-mm-data-per-request", "{"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(prune_mm_after(make_recipe(BackendKind::Vllm, cases[i].first)), cases[i].second);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
