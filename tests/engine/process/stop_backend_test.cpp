#include "engine/process/stop_backend.hpp"

#include <atomic>
#include <mutex>
#include <ranges>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/log_buffer.hpp"
#include "engine/process/spawn_backend.hpp"
#include "support/async_test.hpp"
#include "support/fake_backend_machine.hpp"
#include "support/fake_backend_run.hpp"
#include "support/log_capture.hpp"
#include "support/patience.hpp"
#include "support/process_groups.hpp"
#include "support/test_ports.hpp"

namespace tesmari::engine::process {
namespace {
namespace asio = boost::asio;
using daemon::log_buffer::LogBuffer;
using test_support::run_async;
using namespace std::chrono_literals;

// Every text a StopStatus passes through, sampled every millisecond.
class StatusRecorder {
 public:
  void sample(const StopStatus& status) {
    const std::string text = status.text();
    std::lock_guard lock(mutex_);
    if (texts_.empty() || texts_.back() != text) texts_.push_back(text);
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::atomic<bool> done{false};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;  // guarded by mutex_
};

asio::awaitable<void> record(StopStatus status, std::shared_ptr<StatusRecorder> recorder) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (!recorder->done) {
    recorder->sample(status);
    tick.expires_after(1ms);
    co_await tick.async_wait(asio::use_awaitable);
  }
}

struct StopRun {
  std::uint32_t pid = 0;
  std::vector<std::string> statuses;
  std::vector<test_support::LogCapture::Event> events;  // those of the stop
};

// Starts the fake back-end from a llama.cpp recipe whose [env] table holds `switches`,
// waits until it listens, and stops it while recording its status and log events.
StopRun start_and_stop(std::string_view switches) {
  const test_support::FakeBackendMachine machine;
  const auto pid_file = machine.tree().root() / "pid";
  const auto recipe = machine.recipe(
      "stubborn", fmt::format("backend = \"llama-cpp\"\nmodel = \"m.gguf\"\n\n[env]\n"
                              "FAKE_BACKEND_PID_FILE = \"{}\"\n{}",
                              pid_file.string(), switches));
  const auto config = machine.config();
  auto buffer = LogBuffer::create();
  test_support::LogCapture capture;
  return run_async([&](asio::io_context& context) -> asio::awaitable<StopRun> {
    auto process =
        co_await spawn_backend(recipe, config, buffer, test_support::closed_port(), "127.0.0.1");
    EXPECT_TRUE(process.has_value());
    test_support::read_pid_file(pid_file);
    const std::size_t before_stop = capture.events().size();
    const StopStatus status(kStoppingSigint);
    auto recorder = std::make_shared<StatusRecorder>();
    asio::co_spawn(context, record(status, recorder), asio::detached);
    co_await stop_backend(*process, status);
    recorder->done = true;
    recorder->sample(status);
    std::vector<test_support::LogCapture::Event> events;
    for (auto& event : capture.events() | std::views::drop(before_stop)) {
      if (event.target == "tesmari::engine::process") events.push_back(std::move(event));
    }
    co_return StopRun{process->pid().value(), recorder->texts(), std::move(events)};
  });
}

TEST(StopBackend, ReportsABackEndThatEndsAtTheFirstRequest) {
  const StopRun run = start_and_stop("");
  const auto& events = run.events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, fmt::format("Stopping PID {} (taskkill /T)", run.pid));
  EXPECT_EQ(
      events[1].message,
      fmt::format("Process and process group {} exited cleanly with signal: 2 (SIGINT)", run.pid));
  EXPECT_EQ(run.statuses.back(), "exited");
}

TEST(StopBackend, AsksTwiceThenKillsAStubbornTreeAfterTenSeconds) {
  const StopRun run =
      start_and_stop("FAKE_BACKEND_IGNORE_SIGINT = \"1\"\nFAKE_BACKEND_FORK_GRANDCHILD = \"1\"\n");
  const auto& events = run.events;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, fmt::format("Stopping PID {} (taskkill /T)", run.pid));
  EXPECT_EQ(events[1].message,
            fmt::format("Process group {} still alive after 5s, sending second SIGINT", run.pid));
  EXPECT_EQ(
      events[2].message,
      fmt::format("Process group {} didn't exit gracefully after 10s, forcing kill", run.pid));
  EXPECT_EQ(events[2].level, log::Level::Warn);
  EXPECT_GE(events[1].at - events[0].at, 5s);
  EXPECT_GE(events[2].at - events[0].at, 10s);

  // The forced phase is too short to be seen reliably between two samples.
  std::vector<std::string> statuses = run.statuses;
  std::erase(statuses, "killing (sigkill)");
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"stopping (sigint)", "stopping (sigint 2)", "exited"}));
  EXPECT_TRUE(
      test_support::group_ends_within(static_cast<pid_t>(run.pid), test_support::kPatience));
}

}  // namespace
}  // namespace tesmari::engine::process
