#pragma once
// The five-axis radar chart of the picker's panel: spokes and three rings, the polygon
// of the shown values on Braille dots, and each axis's name and text.

#include <cstddef>

#include "cli/pick/axis_animation.hpp"
#include "cli/pick/chart_grid.hpp"
#include "cli/pick/model_profile.hpp"

namespace tesmari::cli::pick {

// The chart of `profile` showing `shown` in a panel of `panel_width` by `panel_height`
// cells; the grid is at least 12 by 6 cells. The polygon hides the spokes and rings in
// the cells they share, and the labels overwrite both.
ChartGrid draw_radar_chart(const ModelProfile& profile, const ChartValues& shown,
                           std::size_t panel_width, std::size_t panel_height);

}  // namespace tesmari::cli::pick
