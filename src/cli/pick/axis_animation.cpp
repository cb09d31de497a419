/*
 * Computes the chart's values for a moment in time from a start, a target and a starting time,
 * keeping no state between calls.
 */
#include "cli/pick/axis_animation.hpp"

#include <algorithm>

namespace tesmari::cli::pick {

ChartValues chart_origin() {
  ChartValues values;
  values.fill(0.0);
  return values;
}

AxisAnimation ease_towards(const ChartValues& from, const ModelProfile& profile,
                           Clock::time_point now) {
  AxisAnimation animation{.from = from, .to = {}, .started = now};
  for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
    const AxisRating& rating = profile.ratings[axis];
    // An unknown axis keeps an empty target, which shown_values later leaves out of the chart.
    if (rating.known) animation.to[axis] = std::clamp(rating.score, 0.0, 1.0);
  }
  return animation;
}

ChartValues shown_values(const AxisAnimation& animation, Clock::time_point now) {
  using Milliseconds = std::chrono::duration<double, std::milli>;
  // A time before the start counts as no time elapsed, so progress stays within 0 to 1.
  const double elapsed =
      now > animation.started ? Milliseconds(now - animation.started).count() : 0.0;
  const double progress = std::min(elapsed / Milliseconds(kEaseDuration).count(), 1.0);
  const double remaining = 1 - progress;
  // Halfway, at 110 ms, remaining is 0.5 and eased is 0.875: an axis going from 0 to 0.8 already
  // shows 0.7.
  const double eased = 1 - remaining * remaining * remaining;
  ChartValues shown;
  for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
    const auto& to = animation.to[axis];
    const auto& from = animation.from[axis];
    if (!to) continue;
    shown[axis] = from ? *from + (*to - *from) * eased : *to;
  }
  return shown;
}

}  // namespace tesmari::cli::pick
