#include "util/async/join_handle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/asio_helpers.hpp"
#include "util/log.hpp"

namespace tesmari::util::async {
namespace {

namespace asio = boost::asio;
using test_support::sleep_for;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

class Recorder : public log::Subscriber {
 public:
  bool enabled(log::Level, std::string_view) const noexcept override { return true; }
  void on_event(log::Level level, std::string_view target,
                std::string_view message) noexcept override {
    if (level == log::Level::Error)
      errors.push_back(std::string(target) + ": " + std::string(message));
  }
  std::vector<std::string> errors;
};

TEST(JoinHandle, JoinWaitsForTheTaskAndACancelledJoinLeavesItRunning) {
  asio::io_context context;
  bool task_done = false;
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    auto task = [&]() -> asio::awaitable<void> {
      co_await sleep_for(300ms);
      task_done = true;
    };
    JoinHandle handle = spawn(context.get_executor(), "slow", task());
    auto raced = co_await (handle.join() || sleep_for(1ms));
    EXPECT_EQ(raced.index(), 1u);
    EXPECT_FALSE(handle.finished());
    co_await handle.join();
    EXPECT_TRUE(task_done);
    EXPECT_TRUE(handle.finished());
    co_await handle.join();  // joining a finished task returns at once
  }());
}

TEST(JoinHandle, ATaskSpawnedOnItsOwnExecutorRunsOnlyAfterItsSpawnerGoesOn) {
  asio::io_context context;
  std::vector<std::string> order;
  test_support::run_awaitable(context, [&]() -> asio::awaitable<void> {
    auto task = [&]() -> asio::awaitable<void> {
      order.push_back("task");
      co_return;
    };
    JoinHandle handle = spawn(context.get_executor(), "eager", task());
    order.push_back("spawner");
    co_await handle.join();
  }());
  EXPECT_EQ(order, (std::vector<std::string>{"spawner", "task"}));
}

TEST(JoinHandle, DetachedTaskRunsToItsEndAndAnEscapingExceptionIsLogged) {
  Recorder recorder;
  log::testing::ScopedSubscriber scoped(recorder);
  asio::io_context context;
  bool reached_end = false;
  auto task = [&]() -> asio::awaitable<void> {
    co_await sleep_for(1ms);
    reached_end = true;
    throw std::runtime_error("boom");
  };
  spawn(context.get_executor(), "unload", task());
  context.run();
  EXPECT_TRUE(reached_end);
  EXPECT_EQ(recorder.errors,
            std::vector<std::string>{"tesmari::util::async: Task unload failed: boom"});
}

}  // namespace
}  // namespace tesmari::util::async
