#pragma once
// How much visual input a recipe takes: none, images, or images and video. The recipe
// table and the recipe list both show it.

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// 0: no vision (has_vision is false). Otherwise 2 (video) or 1 (images
// only), decided by the first that speaks: a capability "video" gives 2, "image",
// "no-video" or "image-only" gives 1 (ASCII case ignored); the JSON object of
// "limit-mm-data-per-request" gives 2 for a positive "video", 1 for a positive "image";
// else 2 when the lower-cased name or model contains "video", 1 otherwise.
int vision_level(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
