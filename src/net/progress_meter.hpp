#pragma once
// How well one request body is coming in: the bytes it brought over the last second of the
// time its client was free to send them. Time in which the client could send nothing (the
// server gave it no room) does not count, so a body held back by the server never looks
// slow for it.
//
// A plain value; its owner guards it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tesmari::net {

class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // The stretch of active time over which progress is judged.
  static constexpr Clock::duration kWindow = std::chrono::seconds(1);

  struct Reading {
    // Active time in all, and how much of it has passed since the last byte (all of it
    // when none came).
    Clock::duration active{};
    Clock::duration since_last_byte{};
    // Bytes that came in the last stretch of active time, about kWindow long (all of it,
    // when shorter), and that stretch.
    std::uint64_t recent_bytes = 0;
    Clock::duration recent_span{};
    // recent_bytes per second of recent_span; 0 before any active time.
    double rate() const;
  };

  explicit ProgressMeter(Clock::time_point now) : last_change_(now) {}

  // The client is free to send from `now` (it has room it has not filled), or is not.
  void set_active(bool active, Clock::time_point now);
  bool active() const { return active_; }
  // `bytes` of the body arrived at `now`.
  void note_bytes(std::uint64_t bytes, Clock::time_point now);

  Reading read(Clock::time_point now) const;

 private:
  static constexpr Clock::duration kSlice = kWindow / 4;
  struct Slice {
    std::int64_t index = -1;  // which slice of active time
    std::uint64_t bytes = 0;
  };

  // Active time up to `now`.
  Clock::duration active_time(Clock::time_point now) const;

  bool active_ = false;
  Clock::time_point last_change_;    // when active_ last changed
  Clock::duration active_before_{};  // active time before last_change_
  Clock::duration last_byte_at_{};   // the active time at the last byte
  bool any_bytes_ = false;
  // The slices of the window, the one in progress included.
  std::array<Slice, static_cast<std::size_t>(kWindow / kSlice)> slices_{};
};

}  // namespace tesmari::net
