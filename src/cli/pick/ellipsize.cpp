/*
 * Shortens text by copying the kept ends around one ellipsis, counting code points and not
 * terminal columns.
 */
#include "cli/pick/ellipsize.hpp"

namespace tesmari::cli::pick {

std::u32string ellipsize(std::u32string_view text, std::size_t max) {
  constexpr char32_t kEllipsis = U'\u2026';
  if (text.size() <= max) return std::u32string(text);
  if (max == 0) return {};
  if (max < 5) return std::u32string(text.substr(0, max - 1)) + kEllipsis;
  // For 8, head is 3 and tail is 4, which with the ellipsis makes 8.
  const std::size_t head = (max - 1) / 2;
  const std::size_t tail = max - head - 1;
  return std::u32string(text.substr(0, head)) + kEllipsis +
         std::u32string(text.substr(text.size() - tail));
}

}  // namespace tesmari::cli::pick
