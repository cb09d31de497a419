#include "util/async/notify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/asio_helpers.hpp"

namespace tesmari::util::async {
namespace {

namespace asio = boost::asio;
using test_support::sleep_for;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

TEST(Notify, WakesOnlyTheTasksWaitingAtThatMomentAndNeverInline) {
  asio::io_context context;
  Notify notify;
  int woken = 0;
  auto waiter = [&]() -> asio::awaitable<void> {
    co_await notify.wait();
    ++woken;
  };
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    asio::co_spawn(context, waiter(), asio::detached);
    asio::co_spawn(context, waiter(), asio::detached);
    co_await sleep_for(1ms);
    notify.notify_waiters();
    EXPECT_EQ(woken, 0);
    co_await sleep_for(1ms);
    EXPECT_EQ(woken, 2);

    // Nothing was stored for a task that begins to wait after the call.
    auto late = co_await (notify.wait() || sleep_for(20ms));
    EXPECT_EQ(late.index(), 1u);
    // The cancelled wait left no trace; the next call still reaches a new waiter.
    asio::co_spawn(context, waiter(), asio::detached);
    co_await sleep_for(1ms);
    notify.notify_waiters();
  }());
  EXPECT_EQ(woken, 3);
}

TEST(Notify, WaitUnlessSeesAConditionSetBeforeAnEarlierWake) {
  asio::io_context context;
  Notify notify;
  std::atomic<bool> requested = false;
  auto requested_already = [&] { return requested.load(); };
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    // While the condition is false it waits like `wait`.
    auto before = co_await (notify.wait_unless(requested_already) || sleep_for(20ms));
    EXPECT_EQ(before.index(), 1u);
    bool woken = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          co_await notify.wait_unless(requested_already);
          woken = true;
        },
        asio::detached);
    co_await sleep_for(1ms);
    requested = true;
    notify.notify_waiters();
    co_await sleep_for(1ms);
    EXPECT_TRUE(woken);
    // The wake is long gone; the condition alone ends a wait that begins now.
    auto after = co_await (notify.wait_unless(requested_already) || sleep_for(5s));
    EXPECT_EQ(after.index(), 0u);
  }());
}

TEST(Notify, DestroyedWhileTasksWaitAbortsTheirWaits) {
  asio::io_context context;
  auto notify = std::make_unique<Notify>();
  bool aborted = false;
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    asio::co_spawn(context, test_support::note_abort(notify->wait(), aborted), asio::detached);
    co_await sleep_for(1ms);
    notify.reset();
  }());
  EXPECT_TRUE(aborted);
}

}  // namespace
}  // namespace tesmari::util::async
