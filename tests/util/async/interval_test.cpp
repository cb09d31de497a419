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
TEST(Interval, FirstTickAtOnceThenFixedScheduleWithMissedTicksDeliveredInABurst) {
  asio::io_context context;
  std::vector<Clock::duration> ticks;
  const auto start = Clock::now();
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    Interval interval(300ms);
    for (int i = 0; i < 4; ++i) {
      co_await interval.tick();
      ticks.push_back(Clock::now() - start);
      if (i == 0) std::this_thread::sleep_for(700ms);  // a pass longer than two periods
    }
  }());
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_LT(ticks[0], 100ms);
  EXPECT_LT(ticks[2], 850ms);  // ticks 1 and 2 (due at 300 and 600 ms) came right after the pass
  EXPECT_GE(ticks[3], 890ms);  // tick 3 kept its own time (900 ms), not 700 + 300 ms
  EXPECT_LT(ticks[3], 990ms);
}

}  // namespace
}  // namespace tesmari::util::async
