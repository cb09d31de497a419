/*
 * Measures progress on a clock that runs only while the client is active. Bytes are added to a
 * small ring of quarter-second slices of that time, and a reading sums the slices still inside the
 * window. Time points should be passed in order; one before the last change counts as no time
 * passed.
 */
#include "net/progress_meter.hpp"

#include <algorithm>

namespace tesmari::net {

double ProgressMeter::Reading::rate() const {
  if (recent_span <= Clock::duration::zero()) return 0;
  return static_cast<double>(recent_bytes) / std::chrono::duration<double>(recent_span).count();
}

ProgressMeter::Clock::duration ProgressMeter::active_time(Clock::time_point now) const {
  return active_before_ + (active_ ? std::max(now - last_change_, Clock::duration::zero())
                                   : Clock::duration::zero());
}

void ProgressMeter::set_active(bool active, Clock::time_point now) {
  if (active == active_) return;
  active_before_ = active_time(now);
  last_change_ = now;
  active_ = active;
}

void ProgressMeter::note_bytes(std::uint64_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  const Clock::duration at = active_time(now);
  const std::int64_t index = at / kSlice;
  Slice& slice = slices_[static_cast<std::size_t>(index) % slices_.size()];
  // Slots are reused: slice 5 lands in slot 5 % 4 = 1 and clears what slice 1 left there.
  if (slice.index != index) slice = Slice{index, 0};
  slice.bytes += bytes;
  last_byte_at_ = at;
  any_bytes_ = true;
}

ProgressMeter::Reading ProgressMeter::read(Clock::time_point now) const {
  Reading reading;
  reading.active = active_time(now);
  reading.since_last_byte = any_bytes_ ? reading.active - last_byte_at_ : reading.active;
  // The slice in progress and the whole ones before it within the window.
  const std::int64_t current = reading.active / kSlice;
  // At 1.6 s of active time current is 6 and first is 3, so the span is 1.6 - 0.75 = 0.85 s.
  const std::int64_t first = std::max<std::int64_t>(0, current - kWindow / kSlice + 1);
  for (const Slice& slice : slices_) {
    if (slice.index >= first && slice.index <= current) reading.recent_bytes += slice.bytes;
  }
  reading.recent_span = reading.active - first * kSlice;
  return reading;
}

}  // namespace tesmari::net
