#pragma once
// A fixed-period ticker for periodic tasks. The first tick completes at once; tick n is due
// at first + n * period, so a pass that overruns the period is followed at once by the
// missed ticks, one per call, and no tick is skipped or shifted.
//
// Not thread-safe: one task calls `tick`.

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace tesmari::util::async {

class Interval {
 public:
  explicit Interval(std::chrono::steady_clock::duration period) : period_(period) {}

  // Waits for the next tick on the calling task's executor. Cancellable through the
  // awaiting operation's cancellation slot (throws operation_aborted).
  boost::asio::awaitable<void> tick();

 private:
  std::chrono::steady_clock::duration period_;
  std::optional<std::chrono::steady_clock::time_point> next_;  // unset before the first tick
};

}  // namespace tesmari::util::async
