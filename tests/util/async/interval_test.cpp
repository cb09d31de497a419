#include "util/async/interval.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "support/asio_helpers.hpp"

namespace tesmari::util::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ticks are due at start + n * period; a pass that overruns gets the missed ticks at once.
// The period is long beside the lateness of a loaded machine: each bound below sits about
// 400 ms from both the right schedule and the wrong ones (missed ticks skipped, or the
// schedule shifted to the end of the pass).
TEST(Interval, FirstTickAtOnceThenFixedScheduleWithMissedTicksDeliveredInABurst) {
  asio::io_context context;
  std::vector<Clock::duration> ticks;
  const auto start = Clock::now();
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    Interval interval(500ms);
    for (int i = 0; i < 4; ++i) {
      co_await interval.tick();
      ticks.push_back(Clock::now() - start);
      if (i == 0) std::this_thread::sleep_for(1050ms);  // a pass longer than two periods
    }
  }());
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_LT(ticks[0], 400ms);
  EXPECT_LT(ticks[2], 1450ms);  // ticks 1 and 2 (due at 500 and 1000 ms) came right after the pass
  EXPECT_GE(ticks[3], 1490ms);  // tick 3 kept its own time (1500 ms), not 1050 + 2 * 500 ms
  EXPECT_LT(ticks[3], 1950ms);
}

}  // namespace
}  // namespace tesmari::util::async
