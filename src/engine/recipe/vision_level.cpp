#include "engine/recipe/vision_level.hpp"

#include "engine/recipe/arg_lookup.hpp"
#include "engine/recipe/multimodal_limits.hpp"
#include "engine/recipe/vision.hpp"
#include "util/unicode_case.hpp"

namespace tesmari::engine::recipe {

int vision_level(const Recipe& recipe) {
  if (!has_vision(recipe)) return 0;
  if (has_cap(recipe, {"video"})) return 2;
  if (has_cap(recipe, {"image", "no-video", "image-only"})) return 1;
  if (const auto limits = multimodal_limits(recipe)) {
    if (limits->video > 0) return 2;
    if (limits->image > 0) return 1;
  }
  const bool names_video = util::to_lower_full(recipe.name).contains("video") ||
                           util::to_lower_full(recipe.model).contains("video");
  return names_video ? 2 : 1;
}

}  // namespace tesmari::engine::recipe
