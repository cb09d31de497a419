#include "cli/serve/shutdown_cleanup.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/asio_helpers.hpp"
#include "support/async_test.hpp"
#include "support/log_capture.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/patience.hpp"
#include "support/process_groups.hpp"
#include "util/async/join_handle.hpp"
#include "windows_svc/shutdown_notify.hpp"

namespace tesmari::cli::serve {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using daemon::server::SharedState;
using test_support::run_async;

constexpr std::string_view kTarget = "tesmari::cli::serve";

SharedState idle_state() {
  return daemon::server::new_shared_state(config::DaemonConfig{},
                                          daemon::log_buffer::LogBuffer::create(), std::nullopt);
}

std::vector<std::string> serve_messages(const test_support::LogCapture& capture) {
  std::vector<std::string> messages;
  for (const auto& event : capture.events()) {
    if (event.target == kTarget) messages.push_back(event.message);
  }
  return messages;
}

// What stop_all_backends left behind: its log lines as they should read, and the groups
// of the loaded models it stopped.
struct StopOutcome {
  std::vector<std::string> expected_lines;
  std::vector<pid_t> loaded_groups;
};

// The signal that ended `child`.
asio::awaitable<std::uint32_t> ending_signal(platform::ChildProcess& child) {
  const auto status = co_await child.wait();
  EXPECT_EQ(status->kind, platform::ExitStatus::Kind::Signaled);
  co_return status->value;
}

// Two loads (one with a PID), a stop and two loaded models, all cleared out at once.
asio::awaitable<StopOutcome> stop_a_busy_state(asio::any_io_executor executor) {
  platform::ChildProcess loading = test_support::idle_child(executor);
  platform::ChildProcess stopping = test_support::idle_child(executor);
  const SharedState shared = idle_state();
  StopOutcome outcome;
  {
    const auto state = shared.write();
    state->loading.emplace("/recipes/l.toml", test_support::loading_model("l", loading.id(), 0s));
    state->loading.emplace("/recipes/n.toml", test_support::loading_model("n", std::nullopt, 0s));
    state->unloading.emplace("/recipes/u.toml",
                             test_support::unloading_model("u", stopping.id(), 0s));
    for (const char* name : {"b", "a"}) {
      auto model = test_support::loaded_model(executor, name, 11436, 0s, std::nullopt);
      outcome.loaded_groups.push_back(static_cast<pid_t>(*model.process.pid()));
      state->loaded.emplace(model.process.recipe.path.string(), std::move(model));
    }
  }
  outcome.expected_lines = {
      "Stopping loading model '/recipes/l.toml' (PID " + std::to_string(loading.id()) + ")",
      "Stopping stopping model '/recipes/u.toml' (PID " + std::to_string(stopping.id()) + ")",
      "Stopping model: a",
      "Stopping model: b",
  };

  co_await stop_all_backends(shared);
  {
    const auto state = shared.read();
    EXPECT_TRUE(state->loading.empty());
    EXPECT_TRUE(state->unloading.empty());
    EXPECT_TRUE(state->loaded.empty());
  }
  const std::uint32_t loading_end = co_await ending_signal(loading);
  const std::uint32_t stopping_end = co_await ending_signal(stopping);
  EXPECT_EQ(loading_end, 9u);  // killed by force
  EXPECT_EQ(stopping_end, 9u);
  co_return outcome;
}

TEST(StopAllBackends, KillsLoadsAndStopsAtOnceThenStopsEachLoadedModelInTurn) {
  test_support::LogCapture capture;
  const StopOutcome outcome = run_async(
      [](asio::io_context& context) { return stop_a_busy_state(context.get_executor()); });
  EXPECT_EQ(serve_messages(capture), outcome.expected_lines);
  for (const pid_t group : outcome.loaded_groups) {
    EXPECT_TRUE(test_support::group_ends_within(group, test_support::kPatience));
  }
  // The loaded models went through the stop sequence, which asks first.
  std::size_t graceful_ends = 0;
  for (const std::string& message : capture.messages()) {
    graceful_ends += message.find("exited cleanly with signal: 2 (SIGINT)") != std::string::npos;
  }
  EXPECT_EQ(graceful_ends, 2u);
}

TEST(ShutdownCleanup, StartsAtTheStopNotificationAndLogsOneLineForAnIdleDaemon) {
  test_support::LogCapture capture;
  run_async([&](asio::io_context& context) -> asio::awaitable<void> {
    auto cleanup =
        util::async::spawn(context.get_executor(), "cleanup", shutdown_cleanup(idle_state()));
    co_await test_support::sleep_for(50ms);
    EXPECT_FALSE(cleanup.finished());
    // A wake reaches only waiters already registered: repeat it until the cleanup ends.
    while (!cleanup.finished()) {
      windows_svc::shutdown_notify().notify_waiters();
      co_await test_support::sleep_for(10ms);
    }
  });
  EXPECT_EQ(serve_messages(capture),
            std::vector<std::string>{"Shutdown signal received, cleaning up..."});
}

using KillRemainingProcessTrees = test_support::ChildReapingTest;

TEST_F(KillRemainingProcessTrees, KillsEveryTreeStillOwnedAndSaysHowMany) {
  platform::ChildProcess first = test_support::idle_child(context.get_executor());
  platform::ChildProcess second = test_support::idle_child(context.get_executor());
  test_support::LogCapture capture;
  kill_remaining_process_trees();
  EXPECT_TRUE(
      test_support::group_ends_within(static_cast<pid_t>(first.id()), test_support::kPatience));
  EXPECT_TRUE(
      test_support::group_ends_within(static_cast<pid_t>(second.id()), test_support::kPatience));
  EXPECT_EQ(serve_messages(capture),
            std::vector<std::string>{"Killed 2 process tree(s) still running"});
}

}  // namespace
}  // namespace tesmari::cli::serve
