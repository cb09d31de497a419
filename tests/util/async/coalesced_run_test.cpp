#include "util/async/coalesced_run.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <stdexcept>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/patience.hpp"

namespace tesmari::util::async {
namespace {

namespace asio = boost::asio;

bool ready_in_time(std::future<void>& future) {
  return future.wait_for(test_support::kPatience) == std::future_status::ready;
}

// A pool whose one thread is held until `release`, so that what is queued behind waits.
struct BusyPool {
  BusyPool() {
    std::promise<void> holding;
    auto held = holding.get_future();
    pool->post(BlockingPool::kSharedLane, [&holding, let_go = gate.get_future().share()] {
      holding.set_value();
      let_go.wait();
    });
    held.wait();
  }
  // A test that failed early lets the thread go too.
  ~BusyPool() {
    if (!released) gate.set_value();
  }
  // Lets the held thread go and waits until everything queued so far has run.
  void release_and_drain() {
    released = true;
    gate.set_value();
    std::promise<void> drained;
    pool->post(BlockingPool::kSharedLane, [&drained] { drained.set_value(); });
    drained.get_future().wait();
  }

  std::promise<void> gate;
  bool released = false;
  std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>(1);
};

// Callers that come while a run goes wait for the next, which they all share; the caller
// of the first run does not wait for that second one.
TEST(CoalescedRun, CallersThatComeWhileARunGoesShareTheNextOne) {
  std::array<std::promise<void>, 2> started;
  std::array<std::promise<void>, 2> gates;
  std::atomic<int> runs = 0;
  CoalescedRun rerun(std::make_shared<BlockingPool>(2), BlockingPool::kSharedLane, [&] {
    const int run = runs++;
    started.at(run).set_value();
    gates.at(run).get_future().wait();
  });
  asio::io_context context;
  std::array<bool, 4> done{};
  const auto call = [&](std::size_t caller) {
    asio::co_spawn(context, rerun.run(), [&done, caller](std::exception_ptr failure) {
      EXPECT_FALSE(failure);
      done.at(caller) = true;
    });
    context.poll();
  };

  call(0);
  auto first = started[0].get_future();
  ASSERT_TRUE(ready_in_time(first));
  for (std::size_t caller = 1; caller < 4; ++caller) call(caller);
  gates[0].set_value();
  auto second = started[1].get_future();
  ASSERT_TRUE(ready_in_time(second));
  const auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
  while (!done[0] && std::chrono::steady_clock::now() < deadline) context.poll();
  EXPECT_EQ(done, (std::array<bool, 4>{true, false, false, false}));

  gates[1].set_value();
  context.run();
  EXPECT_EQ(done, (std::array<bool, 4>{true, true, true, true}));
  EXPECT_EQ(runs, 2);
}

// A run queued but not begun serves whoever comes before it begins; what it throws
// reaches each of them.
TEST(CoalescedRun, CallersShareARunThatHasNotBegunAndEachGetsItsFailure) {
  BusyPool busy;
  std::atomic<int> runs = 0;
  CoalescedRun rerun(busy.pool, BlockingPool::kSharedLane, [&] {
    ++runs;
    throw std::runtime_error("unreadable");
  });
  asio::io_context context;
  int failed = 0;
  for (int caller = 0; caller < 3; ++caller) {
    asio::co_spawn(context, rerun.run(), [&failed](std::exception_ptr failure) {
      try {
        if (failure) std::rethrow_exception(failure);
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unreadable");
        ++failed;
      }
    });
  }
  context.poll();
  busy.release_and_drain();
  context.run();
  EXPECT_EQ(failed, 3);
  EXPECT_EQ(runs, 1);
}

// A caller that stops waiting leaves its place; a run that nobody waits for any more when
// its turn comes is skipped.
TEST(CoalescedRun, SkipsARunThatNobodyWaitsForAnyMore) {
  BusyPool busy;
  std::atomic<int> runs = 0;
  CoalescedRun rerun(busy.pool, BlockingPool::kSharedLane, [&] { ++runs; });
  asio::io_context context;
  asio::cancellation_signal cancel;
  bool aborted = false;
  asio::co_spawn(
      context, rerun.run(),
      asio::bind_cancellation_slot(cancel.slot(), [&aborted](std::exception_ptr failure) {
        try {
          if (failure) std::rethrow_exception(failure);
        } catch (const boost::system::system_error& e) {
          aborted = e.code() == asio::error::operation_aborted;
        }
      }));
  context.poll();
  cancel.emit(asio::cancellation_type::terminal);
  context.run();
  EXPECT_TRUE(aborted);
  busy.release_and_drain();
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace tesmari::util::async
