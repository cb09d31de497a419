#include "util/async/async_semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/asio_helpers.hpp"

namespace tesmari::util::async {
namespace {

namespace asio = boost::asio;
using test_support::sleep_for;
using test_support::yield;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using Permit = AsyncSemaphore::Permit;

// Takes a permit, notes that it got one, and gives it back.
asio::awaitable<void> take_permit(AsyncSemaphore& semaphore, bool& taken) {
  Permit permit = co_await semaphore.acquire();
  taken = true;
}

TEST(AsyncSemaphore, GrantsInArrivalOrderAndNewcomersQueueBehind) {
  asio::io_context context;
  AsyncSemaphore semaphore(1);
  std::vector<int> order;
  auto waiter = [&](int id) -> asio::awaitable<void> {
    Permit permit = co_await semaphore.acquire();
    order.push_back(id);
    co_await yield();
  };
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    auto held = std::make_optional(co_await semaphore.acquire());
    for (int id = 1; id <= 4; ++id) asio::co_spawn(context, waiter(id), asio::detached);
    co_await yield();
    held.reset();
    // Arrives after the release, while the earlier waiters still queue.
    asio::co_spawn(context, waiter(5), asio::detached);
  }());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(AsyncSemaphore, ReleaseResumesTheNextWaiterOnlyAfterTheReleaserYields) {
  asio::io_context context;
  AsyncSemaphore semaphore(1);
  bool waiter_ran = false;
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    auto held = std::make_optional(co_await semaphore.acquire());
    asio::co_spawn(context, take_permit(semaphore, waiter_ran), asio::detached);
    co_await yield();
    held.reset();
    EXPECT_FALSE(waiter_ran);
    co_await sleep_for(1ms);
    EXPECT_TRUE(waiter_ran);
  }());
}

TEST(AsyncSemaphore, PermitMovedIntoAnotherTaskIsReturnedWhenThatTaskEnds) {
  asio::io_context context;
  AsyncSemaphore semaphore(2);
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    Permit permit = co_await semaphore.acquire();
    asio::co_spawn(
        context,
        [owned = std::move(permit)]() -> asio::awaitable<void> { co_await sleep_for(5ms); },
        asio::detached);
    EXPECT_EQ(semaphore.available(), 1u);
  }());
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST(AsyncSemaphore, CancelledWaitLeavesTheQueueWithoutTakingAPermit) {
  asio::io_context context;
  AsyncSemaphore semaphore(1);
  bool next_waiter_served = false;
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    auto held = std::make_optional(co_await semaphore.acquire());
    auto raced = co_await (semaphore.acquire() || sleep_for(5ms));
    EXPECT_EQ(raced.index(), 1u);
    asio::co_spawn(context, take_permit(semaphore, next_waiter_served), asio::detached);
    co_await yield();
    held.reset();
  }());
  EXPECT_TRUE(next_waiter_served);
  EXPECT_EQ(semaphore.available(), 1u);
}

// A release hands the permit to a waiter at the same moment the waiter is cancelled, in
// both orders. Whatever the waiter's outcome, the permit must come back.
TEST(AsyncSemaphore, PermitGrantedAtTheMomentOfCancellationIsNeverLost) {
  for (bool cancel_first : {false, true}) {
    SCOPED_TRACE(cancel_first ? "cancel then release" : "release then cancel");
    asio::io_context context;
    AsyncSemaphore semaphore(1);
    asio::cancellation_signal cancel;
    bool waiter_done = false;
    test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
      auto held = std::make_optional(co_await semaphore.acquire());
      asio::co_spawn(
          context, semaphore.acquire(),
          asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, Permit permit) {
            waiter_done = true;
            Permit returned = std::move(permit);
          }));
      co_await yield();
      if (cancel_first) cancel.emit(asio::cancellation_type::terminal);
      held.reset();
      if (!cancel_first) cancel.emit(asio::cancellation_type::terminal);
    }());
    EXPECT_TRUE(waiter_done);
    EXPECT_EQ(semaphore.available(), 1u);
  }
}

TEST(AsyncSemaphore, DestroyedWhileTasksWaitAbortsThemAndOutstandingPermitsStayValid) {
  asio::io_context context;
  auto semaphore = std::make_unique<AsyncSemaphore>(1);
  std::optional<Permit> held;
  bool aborted = false;
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    held.emplace(co_await semaphore->acquire());
    asio::co_spawn(context, test_support::note_abort(semaphore->acquire(), aborted), asio::detached);
    co_await yield();
    semaphore.reset();
  }());
  EXPECT_TRUE(aborted);
  held.reset();
}

TEST(AsyncSemaphore, ShuttingDownTheContextFreesWaitingTasksAndTheirPlaces) {
  AsyncSemaphore semaphore(1);
  auto frame_marker = std::make_shared<int>(0);
  std::optional<Permit> held;
  {
    asio::io_context context;
    test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
      held.emplace(co_await semaphore.acquire());
      co_return;
    }());
    asio::co_spawn(
        context,
        [&semaphore, marker = frame_marker]() -> asio::awaitable<void> {
          Permit permit = co_await semaphore.acquire();
        },
        asio::detached);
    context.restart();
    context.poll();
    ASSERT_EQ(frame_marker.use_count(), 2);
  }
  EXPECT_EQ(frame_marker.use_count(), 1);  // the suspended frame was destroyed, not leaked
  held.reset();
  EXPECT_EQ(semaphore.available(), 1u);  // and its place in the queue is gone
}

TEST(AsyncSemaphore, StressOnManyThreadsNeverExceedsThePermitsNorLosesOne) {
  constexpr std::size_t kPermits = 3;
  constexpr int kTasks = 64;
  constexpr int kRounds = 40;
  asio::io_context context;
  AsyncSemaphore semaphore(kPermits);
  std::atomic<int> holders = 0;
  std::atomic<int> max_holders = 0;
  std::atomic<int> finished = 0;
  for (int task = 0; task < kTasks; ++task) {
    // Each task on its own strand (the awaitable operators need one on a threaded context);
    // the semaphore is shared across all of them.
    asio::co_spawn(
        asio::make_strand(context),
        [&, task]() -> asio::awaitable<void> {
          for (int round = 0; round < kRounds; ++round) {
            std::optional<Permit> permit;
            if ((task + round) % 3 == 0) {
              // Races the wait against a very short timer, so some waits are cancelled
              // right around the moment their permit arrives.
              auto raced =
                  co_await (semaphore.acquire() || sleep_for(std::chrono::milliseconds(round % 2)));
              if (raced.index() == 0) permit.emplace(std::move(std::get<0>(raced)));
            } else {
              permit.emplace(co_await semaphore.acquire());
            }
            if (permit) {
              int now = ++holders;
              int seen = max_holders.load();
              while (now > seen && !max_holders.compare_exchange_weak(seen, now)) {
              }
              co_await yield();
              --holders;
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
  EXPECT_LE(max_holders.load(), static_cast<int>(kPermits));
  EXPECT_EQ(semaphore.available(), kPermits);
}

}  // namespace
}  // namespace tesmari::util::async
