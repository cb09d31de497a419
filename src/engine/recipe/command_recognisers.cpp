/*
 * Finds server programs in a split command line by comparing each word's last path component, so
 * "/opt/bin/lms" counts as "lms".
 */
#include "engine/recipe/command_recognisers.hpp"

#include <algorithm>

namespace tesmari::engine::recipe {

std::string_view last_path_component(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::optional<std::size_t> find_command_words(std::span<const std::string> words,
                                              std::string_view program,
                                              std::initializer_list<std::string_view> following) {
  // Adding on the left avoids an unsigned underflow when there are fewer words than `following`
  // needs. With three words and one following word, positions 0 and 1 are tried, and the last
  // subspan ends exactly at the end.
  for (std::size_t at = 0; at + following.size() < words.size(); ++at) {
    if (last_path_component(words[at]) == program &&
        std::ranges::equal(following, words.subspan(at + 1, following.size()))) {
      return at;
    }
  }
  return std::nullopt;
}

bool is_lms_command(std::span<const std::string> words) {
  return find_command_words(words, "lms", {"load"}).has_value();
}

bool is_mlx_vlm_command(std::span<const std::string> words) {
  return std::ranges::any_of(
      words, [](const std::string& word) { return last_path_component(word) == "mlx_vlm.server"; });
}

}  // namespace tesmari::engine::recipe
