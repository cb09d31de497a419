#pragma once
// The picker's five ratings of a recipe, read from its name, its model text, its
// "speculative-config" argument and the machine's memory. Nothing is loaded or asked of
// the daemon; the picker rates every recipe once when it starts.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recipe/recipe.hpp"

namespace tesmari::cli::pick {

struct AxisRating {
  // False when the recipe gives nothing to rate by; the score is then 0 and the text
  // "unknown" (speculation: empty).
  bool known = false;
  double score = 0;  // within 0..1
  std::string text;  // the detail shown beside the axis name
  std::string_view label;
};

// The axes in the order of the radar chart's vertices, clockwise from the top.
enum class Axis : std::size_t { Intelligence, Speed, Speculation, Memory, Accuracy };
inline constexpr std::size_t kAxisCount = 5;

struct ModelProfile {
  std::array<AxisRating, kAxisCount> ratings;

  const AxisRating& operator[](Axis axis) const { return ratings[static_cast<std::size_t>(axis)]; }
};

// Rates one recipe; `memory_gib` is the machine's total physical memory in GiB.
ModelProfile build_profile(const engine::recipe::Recipe& recipe, std::optional<double> memory_gib);

// One profile per recipe, in the same order.
std::vector<ModelProfile> build_profiles(const std::vector<engine::recipe::Recipe>& recipes,
                                         std::optional<double> memory_gib);

}  // namespace tesmari::cli::pick
