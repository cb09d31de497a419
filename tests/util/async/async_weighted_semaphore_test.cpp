#include "util/async/async_weighted_semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "support/asio_helpers.hpp"

namespace tesmari::util::async {
namespace {

namespace asio = boost::asio;
using test_support::sleep_for;
using test_support::yield;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using Units = AsyncWeightedSemaphore::Units;

TEST(AsyncWeightedSemaphore, ServesInArrivalOrderWithoutLettingSmallRequestsOvertake) {
  asio::io_context context;
  AsyncWeightedSemaphore semaphore(10);
  std::vector<int> order;
  std::optional<Units> held;
  // Each waiter keeps its units until the test drops them all.
  std::vector<Units> kept;
  auto waiter = [&](int id, std::size_t count) -> asio::awaitable<void> {
    kept.push_back(co_await semaphore.acquire(count));
    order.push_back(id);
  };
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    held.emplace(co_await semaphore.acquire(6));
    asio::co_spawn(context, waiter(1, 8), asio::detached);  // waits: 4 free
    co_await yield();
    asio::co_spawn(context, waiter(2, 1), asio::detached);  // would fit, but queues behind 1
    co_await yield();
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(semaphore.try_acquire(1)) << "nothing at once while others wait";
    held.reset();
    co_await sleep_for(1ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(semaphore.available(), 1u);
    // More than the capacity asks for all of it: served once everything is back.
    asio::co_spawn(context, waiter(3, 25), asio::detached);
    co_await yield();
    EXPECT_EQ(order.size(), 2u);
    kept.clear();
    co_await sleep_for(1ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(kept.back().count(), 10u);
    kept.clear();
  }());
  EXPECT_EQ(semaphore.available(), 10u);
}

TEST(AsyncWeightedSemaphore, AWaiterThatLeavesLetsThoseBehindItThrough) {
  asio::io_context context;
  AsyncWeightedSemaphore semaphore(10);
  bool small_served = false;
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    Units held = co_await semaphore.acquire(6);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          Units units = co_await semaphore.acquire(2);
          small_served = true;
        },
        asio::detached);
    // The large request at the head gives up; the small one behind it fits.
    auto raced = co_await (semaphore.acquire(8) || sleep_for(5ms));
    EXPECT_EQ(raced.index(), 1u);
    co_await sleep_for(1ms);
    EXPECT_TRUE(small_served);
  }());
  EXPECT_EQ(semaphore.available(), 10u);
}

// Units handed to a waiter at the same moment it is cancelled, in both orders: whatever
// the waiter's outcome, they must come back.
TEST(AsyncWeightedSemaphore, UnitsGrantedAtTheMomentOfCancellationAreNeverLost) {
  for (bool cancel_first : {false, true}) {
    SCOPED_TRACE(cancel_first ? "cancel then release" : "release then cancel");
    asio::io_context context;
    AsyncWeightedSemaphore semaphore(4);
    asio::cancellation_signal cancel;
    bool waiter_done = false;
    test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
      auto held = std::make_optional(co_await semaphore.acquire(3));
      asio::co_spawn(context, semaphore.acquire(3),
                     asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, Units) {
                       waiter_done = true;
                     }));
      co_await yield();
      if (cancel_first) cancel.emit(asio::cancellation_type::terminal);
      held.reset();
      if (!cancel_first) cancel.emit(asio::cancellation_type::terminal);
    }());
    EXPECT_TRUE(waiter_done);
    EXPECT_EQ(semaphore.available(), 4u);
  }
}

// Units handed to a waiter whose frame ends before it resumes to claim them (its
// execution context shut down in between) come back, and go on to the next waiter.
TEST(AsyncWeightedSemaphore, UnitsHandedToAWaiterThatNeverClaimsThemGoToTheNext) {
  AsyncWeightedSemaphore semaphore(4);
  std::optional<Units> held = semaphore.try_acquire(4);
  ASSERT_TRUE(held);
  asio::io_context next_context;
  std::optional<Units> next_units;
  asio::co_spawn(next_context, semaphore.acquire(2),
                 [&](std::exception_ptr, Units units) { next_units.emplace(std::move(units)); });
  {
    asio::io_context first_context;
    bool first_served = false;
    asio::co_spawn(first_context, semaphore.acquire(3),
                   [&](std::exception_ptr, Units) { first_served = true; });
    first_context.poll();  // the first waiter queues
    next_context.poll();   // and the next one behind it
    held.reset();          // hands 3 units to the first waiter; 1 is left, too few for the next
    EXPECT_EQ(semaphore.available(), 1u);
    EXPECT_FALSE(first_served);
  }
  next_context.poll();
  ASSERT_TRUE(next_units);
  EXPECT_EQ(next_units->count(), 2u);
  next_units.reset();
  EXPECT_EQ(semaphore.available(), 4u);
}

TEST(AsyncWeightedSemaphore, StressOnManyThreadsNeverExceedsTheCapacityNorLosesAUnit) {
  constexpr std::size_t kCapacity = 10;
  constexpr int kTasks = 48;
  constexpr int kRounds = 40;
  asio::io_context context;
  AsyncWeightedSemaphore semaphore(kCapacity);
  std::atomic<std::size_t> held = 0;
  std::atomic<std::size_t> most_held = 0;
  std::atomic<int> finished = 0;
  for (int task = 0; task < kTasks; ++task) {
    asio::co_spawn(
        asio::make_strand(context),
        [&, task]() -> asio::awaitable<void> {
          for (int round = 0; round < kRounds; ++round) {
            const std::size_t count = 1 + static_cast<std::size_t>(task + round) % 6;
            std::optional<Units> units;
            if ((task + round) % 3 == 0) {
              // Some waits are cancelled right around the moment their units arrive.
              auto raced = co_await (semaphore.acquire(count) ||
                                     sleep_for(std::chrono::milliseconds(round % 2)));
              if (raced.index() == 0) units.emplace(std::move(std::get<0>(raced)));
            } else {
              units.emplace(co_await semaphore.acquire(count));
            }
            if (units) {
              const std::size_t now = held += units->count();
              std::size_t seen = most_held.load();
              while (now > seen && !most_held.compare_exchange_weak(seen, now)) {
              }
              co_await yield();
              held -= units->count();
            }
          }
          ++finished;
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { context.run(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(finished.load(), kTasks);
  EXPECT_LE(most_held.load(), kCapacity);
  EXPECT_EQ(semaphore.available(), kCapacity);
}

}  // namespace
}  // namespace tesmari::util::async
