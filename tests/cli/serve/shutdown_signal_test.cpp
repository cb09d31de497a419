#include "cli/serve/shutdown_signal.hpp"

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "support/asio_helpers.hpp"
#include "support/async_test.hpp"
#include "support/patience.hpp"
#include "util/async/join_handle.hpp"
#include "windows_svc/shutdown_notify.hpp"

namespace tesmari::cli::serve {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::run_async;

// Whether this process has a handler installed for `signal` (the SigCgt mask of
// /proc/self/status), so that raising it cannot end the test process.
bool catches(int signal) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u;
    }
  }
  return false;
}

// Starts shutdown_signal, waits until its handlers are in place, and returns its task.
asio::awaitable<util::async::JoinHandle> started_wait(std::atomic<int>& later_signals) {
  auto wait = util::async::spawn(co_await asio::this_coro::executor, "shutdown signal",
                                 shutdown_signal([&later_signals] { ++later_signals; }));
  EXPECT_TRUE(co_await eventually([] { return catches(SIGINT) && catches(SIGTERM); },
                                  test_support::kPatience));
  co_return wait;
}

TEST(ShutdownSignal, EndsAtSigtermAndPassesALaterSignalToTheAction) {
  std::atomic<int> later_signals = 0;
  run_async([&](asio::io_context&) -> asio::awaitable<void> {
    util::async::JoinHandle wait = co_await started_wait(later_signals);
    EXPECT_FALSE(wait.finished());
    std::raise(SIGTERM);
    EXPECT_TRUE(co_await eventually([&] { return wait.finished(); }, test_support::kPatience));
    EXPECT_EQ(later_signals, 0);
    std::raise(SIGINT);
    EXPECT_TRUE(co_await eventually([&] { return later_signals == 1; }, test_support::kPatience));
  });
}

TEST(ShutdownSignal, EndsAtTheStopNotificationAndKeepsTheHandlers) {
  std::atomic<int> later_signals = 0;
  run_async([&](asio::io_context&) -> asio::awaitable<void> {
    util::async::JoinHandle wait = co_await started_wait(later_signals);
    // A wake reaches only waiters already registered: repeat it until the wait has ended.
    while (!wait.finished()) {
      windows_svc::shutdown_notify().notify_waiters();
      co_await test_support::sleep_for(10ms);
    }
    std::raise(SIGINT);
    EXPECT_TRUE(co_await eventually([&] { return later_signals == 1; }, test_support::kPatience));
  });
}

// A stop request is remembered for the rest of the process, so it runs in a process of its
// own: the re-run test program, with only this test.
TEST(ShutdownSignalDeathTest, EndsAtOnceAfterAStopRequestThatCameBeforeTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        windows_svc::request_shutdown();
        const bool ended = run_async([](asio::io_context&) -> asio::awaitable<bool> {
          using namespace asio::experimental::awaitable_operators;
          auto first = co_await (shutdown_signal([] {}) || test_support::sleep_for(30s));
          co_return first.index() == 0;
        });
        std::exit(ended ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesmari::cli::serve
