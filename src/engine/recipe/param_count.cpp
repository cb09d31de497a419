#include "engine/recipe/param_count.hpp"

#include <fmt/format.h>

namespace tesmari::engine::recipe {

// fmt rounds fixed precision on the double's exact value, ties to even.
std::string format_param_count(std::uint64_t count) {
  const auto value = static_cast<double>(count);
  if (count == 0) return "?";
  if (count >= 1'000'000'000) return fmt::format("{:.1f}B", value / 1e9);
  if (count >= 1'000'000) return fmt::format("{:.0f}M", value / 1e6);
  return fmt::format("{:.0f}K", value / 1e3);
}

}  // namespace tesmari::engine::recipe
