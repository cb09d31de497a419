#include "daemon/server/music_poll_loop.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace tesmari::daemon::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(MusicPollSettings, AppliesTheDefaultsAndTheMinimumIntervalAndSaturates) {
  constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::optional<std::uint64_t> interval_ms;
    std::optional<std::uint64_t> wait_secs;
    std::chrono::milliseconds interval;
    std::uint64_t wait_limit;
  } cases[] = {
      {std::nullopt, std::nullopt, 2000ms, 1800},
      {0, 0, 250ms, 0},
      {100, 5, 250ms, 5},
      {251, std::nullopt, 251ms, 1800},
      {1000, kHuge, 1000ms, kHuge},
      {kHuge, std::nullopt, std::chrono::milliseconds::max(), 1800},
  };
  for (const auto& c : cases) {
    const MusicPollSettings settings = music_poll_settings(c.interval_ms, c.wait_secs);
    EXPECT_EQ(settings.interval, c.interval) << c.interval_ms.value_or(0);
    EXPECT_EQ(settings.wait_limit_secs, c.wait_limit) << c.wait_secs.value_or(0);
  }
}

TEST(MusicPollSettings, ADelayBeyondTheClockEndsAtItsLastInstant) {
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(saturating_after(now, 1500ms), now + 1500ms);
  EXPECT_EQ(saturating_after(now, std::chrono::milliseconds::max()), Clock::time_point::max());
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  EXPECT_EQ(saturating_after(now, room), Clock::time_point::max());
  EXPECT_LT(saturating_after(now, room - 1ms), Clock::time_point::max());
}

}  // namespace
}  // namespace tesmari::daemon::server
