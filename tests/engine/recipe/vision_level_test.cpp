/*
 * Checks the grade that vision_level gives a recipe: 0 without visual input, 1 for images, 2 for
 * video. The recipes are built by small helpers that each set one source of evidence, namely
 * capabilities, per-request limits or names. Except for the Vllm case, all use MlxVlm, which
 * grades 1 when nothing more is known.
 */
#include "engine/recipe/vision_level.hpp"

#include <gtest/gtest.h>

#include "support/make_recipe.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::make_recipe;

TEST(VisionLevel, GradesVisualInput) {
  struct Case {
    const char* label;
    Recipe recipe;
    int level;
  };
  const auto with_caps = [](std::vector<std::string> caps) {
    Recipe recipe = make_recipe(BackendKind::MlxVlm);
    recipe.caps = std::move(caps);
    return recipe;
  };
  const auto with_limits = [](const char* limits) {
    return make_recipe(BackendKind::MlxVlm, {{"limit-mm-data-per-request", limits}});
  };
  const auto named = [](std::string name, std::string model) {
    Recipe recipe = make_recipe(BackendKind::MlxVlm);
    recipe.name = std::move(name);
    recipe.model = std::move(model);
    return recipe;
  };
  // Capabilities match in any case and any order: blind wins over Video, and video over image. A
  // limit counts only above zero, so {"image": 4, "video": 0} grades 1. When both are zero or
  // less, the limits decide nothing and the grade falls back to the plain 1.
  const Case cases[] = {
      {"no vision", make_recipe(BackendKind::Vllm), 0},
      {"blind beats video", with_caps({"Video", "blind"}), 0},
      {"video capability", with_caps({"VIDEO"}), 2},
      {"image capability", with_caps({"Image-Only"}), 1},
      {"video before image", with_caps({"image", "video"}), 2},
      {"no-video", with_caps({"no-video"}), 1},
      {"video limit", with_limits(R"({"image": 1, "video": 2})"), 2},
      {"image limit", with_limits(R"({"image": 4, "video": 0})"), 1},
      {"zero limits fall through", with_limits(R"({"image": 0, "video": -1})"), 1},
      {"limits beat the name",
       [] {
         Recipe recipe =
             make_recipe(BackendKind::MlxVlm, {{"limit-mm-data-per-request", R"({"image": 4})"}});
         // This name alone would grade 2, as the next case shows, so the expected 1 proves that
         // the limits are asked first.
         recipe.name = "video-chat";
         return recipe;
       }(),
       1},
      {"name", named("Video-Chat", "org/m"), 2},
      {"model", named("chat", "org/m-VIDEO"), 2},
      {"plain vision", named("chat", "org/m"), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(vision_level(c.recipe), c.level) << c.label;
}

}  // namespace
}  // namespace tesmari::engine::recipe
