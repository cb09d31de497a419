#pragma once
// One frame of the picker as text, one line per terminal row with its own colour
// escapes: the header, the recipe list, the selected recipe's chart (or, without room
// for it, a one-line summary) and the key help. A pure function of its inputs, so that
// frames can be compared whole.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/pick/axis_animation.hpp"
#include "cli/pick/model_profile.hpp"
#include "cli/pick/picker_layout.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::cli::pick {

// What the picker shows, kept by its loop from frame to frame.
struct PickerView {
  const std::vector<engine::recipe::Recipe>& recipes;
  const std::vector<ModelProfile>& profiles;  // one per recipe
  std::size_t selection = 0;                  // an index of `profiles`
  std::size_t offset = 0;                     // the first recipe shown
  const AxisAnimation& animation;
  // The name of the listed recipe the "default" alias is a copy of.
  const std::optional<std::string>& alias_target;
};

// The frame of a terminal of `columns` by `rows` (as measured; `layout` is computed from
// them), with the chart as it stands at `now`. No lines when `rows` is 0.
std::vector<std::string> draw_frame(const PickerView& view, Clock::time_point now,
                                    std::size_t columns, std::size_t rows,
                                    const PickerLayout& layout);

}  // namespace tesmari::cli::pick
