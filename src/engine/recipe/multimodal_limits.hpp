#pragma once
// What a recipe says about images and videos per request: the back-end's per-request
// limit ("limit-mm-data-per-request", a JSON text) and the count of recent images and
// videos the proxy keeps when it prunes a conversation's history.

#include <cstdint>
#include <optional>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

struct MultimodalLimits {
  std::uint64_t image = 0;
  std::uint64_t video = 0;
};

// The members "image" and "video" of the JSON object in the text argument
// "limit-mm-data-per-request", each 0 unless it is a non-negative integer. Nothing when
// the argument is absent, no text, or not a JSON object.
std::optional<MultimodalLimits> multimodal_limits(const Recipe& recipe);

// The first Integer of "prune-mm-after", "prune_mm_after", "prune-images-and-videos-after",
// "prune_images_and_videos_after", "prune-mm-count" when it is 0 or more; otherwise (none,
// or a negative one, which ends the search) the sum of the multimodal limits when it is
// not 0; otherwise nothing.
std::optional<std::uint64_t> prune_mm_after(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
