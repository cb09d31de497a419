/*
 * Derives the multimodal limits from a JSON argument and the history count from explicit
 * arguments, with the sum of the limits as fallback.
 */
#include "engine/recipe/multimodal_limits.hpp"

#include <limits>
#include <string_view>

#include "engine/recipe/arg_lookup.hpp"
#include "util/json_read.hpp"

namespace tesmari::engine::recipe {
namespace {

// A missing member and an unusable one both count as 0, so one bad member leaves the other in
// force.
std::uint64_t limit_member(const nlohmann::json& limits, std::string_view key) {
  const nlohmann::json* member = util::find_member(limits, key);
  return member == nullptr ? 0 : util::json_u64(*member).value_or(0);
}

}  // namespace

std::optional<MultimodalLimits> multimodal_limits(const Recipe& recipe) {
  const std::string* text = text_arg(recipe, "limit-mm-data-per-request");
  if (text == nullptr) return std::nullopt;
  const auto limits = util::parse_json(*text);
  if (!limits || !limits->is_object()) return std::nullopt;
  return MultimodalLimits{limit_member(*limits, "image"), limit_member(*limits, "video")};
}

std::optional<std::uint64_t> prune_mm_after(const Recipe& recipe) {
  const auto count = first_integer_arg(
      recipe, {"prune-mm-after", "prune_mm_after", "prune-images-and-videos-after",
               "prune_images_and_videos_after", "prune-mm-count"});
  // An explicit 0 is returned as 0, unlike a sum of 0, which gives nothing. With -1 the limits
  // decide: image 4 and video 1 give 5.
  if (count && *count >= 0) return static_cast<std::uint64_t>(*count);
  const auto limits = multimodal_limits(recipe);
  if (!limits) return std::nullopt;
  // Saturates instead of wrapping round to a sum of 0.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - limits->image;
  // Comparing with the room left avoids the overflow itself: image at the maximum less 1 leaves
  // room 1, so video 3 yields the maximum.
  const std::uint64_t sum = limits->video > room ? std::numeric_limits<std::uint64_t>::max()
                                                 : limits->image + limits->video;
  if (sum == 0) return std::nullopt;
  return sum;
}

}  // namespace tesmari::engine::recipe
