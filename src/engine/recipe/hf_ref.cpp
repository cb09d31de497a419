/*
 * Splits a hub reference by text searches alone, without checking that the repository or the tag
 * is well formed.
 */
#include "engine/recipe/hf_ref.hpp"

namespace tesmari::engine::recipe {

std::optional<HfRef> parse_hf_ref(std::string_view model) {
  if (!model.starts_with(kHfShortPrefix)) return std::nullopt;
  const std::string_view rest = model.substr(kHfShortPrefix.size());
  const auto colon = rest.rfind(':');
  // "hf.co/org/repo:" gives "org/repo" with an empty tag, which differs from having no tag.
  if (colon != std::string_view::npos &&
      rest.substr(0, colon).find('/') != std::string_view::npos) {
    return HfRef{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
  }
  return HfRef{std::string(rest), std::nullopt};
}

}  // namespace tesmari::engine::recipe
