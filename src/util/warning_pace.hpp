#pragma once
// The pace of a warning that may have cause to be given many times a second (a peer that
// keeps trying what the server refuses): the first goes to the log at once, then one in
// every period at most, saying how many were held back since the last.
//
// A plain value; its owner keeps it on one thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tesmari::util {

class WarningPace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WarningPace(Clock::duration period) : period_(period) {}

  // Whether the warning whose cause came at `now` is logged: nothing when it is held back
  // (and counted), else the text to add to it about those held back since the last one
  // logged (empty when there were none): " (N more since the last such warning)".
  std::optional<std::string> admit(Clock::time_point now);

 private:
  Clock::duration period_;
  std::optional<Clock::time_point> logged_at_;
  std::uint64_t held_back_ = 0;
};

}  // namespace tesmari::util
