#pragma once
// The chart's movement between two recipes: each axis eases from where it was to the
// new recipe's value over 220 ms (a cubic ease-out).

#include <array>
#include <chrono>
#include <optional>

#include "cli/pick/model_profile.hpp"

namespace tesmari::cli::pick {

using Clock = std::chrono::steady_clock;

// One value per axis in ModelProfile order; nothing for an axis that is not known.
using ChartValues = std::array<std::optional<double>, kAxisCount>;

struct AxisAnimation {
  ChartValues from;
  ChartValues to;
  Clock::time_point started;
};

inline constexpr std::chrono::milliseconds kEaseDuration{220};

// Every axis at 0: where the chart starts.
ChartValues chart_origin();

// An animation that starts at `now` from `from` towards `profile`'s known scores
// (clamped to 0..1).
AxisAnimation ease_towards(const ChartValues& from, const ModelProfile& profile,
                           Clock::time_point now);

// What the chart shows at `now`: nothing on axes the target does not know, the target on
// axes without a start value, and in between the start eased towards the target.
ChartValues shown_values(const AxisAnimation& animation, Clock::time_point now);

}  // namespace tesmari::cli::pick
