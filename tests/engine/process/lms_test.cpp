#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "daemon/log_buffer.hpp"
#include "engine/process/lms_start.hpp"
#include "engine/process/lms_status.hpp"
#include "engine/process/lms_unload.hpp"
#include "engine/process/spawn_backend.hpp"
#include "engine/process/stop_backend.hpp"
#include "support/async_test.hpp"
#include "support/backend_lines.hpp"
#include "support/fake_backend_machine.hpp"
#include "support/log_capture.hpp"
#include "support/make_recipe.hpp"
#include "support/patience.hpp"
#include "support/process_groups.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace tesmari::engine::process {
namespace {
namespace asio = boost::asio;
using daemon::log_buffer::LogBuffer;
using daemon::log_buffer::LogLevel;
using recipe::BackendKind;
using test_support::eventually;
using test_support::run_async;
using namespace std::chrono_literals;

TEST(LmsRunningPort, NeedsARunningServerWithAPortInRange) {
  struct Case {
    std::string_view output;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {R"({"running":true,"port":1234})", 1234},
      {"LM Studio CLI v0.3\n{\"running\": true, \"port\": 41343}\n\n", 41343},
      {R"({"running":true,"port":1234} trailing)", std::nullopt},
      {R"({"running":false,"port":1234})", std::nullopt},
      {R"({"running":"true","port":1234})", std::nullopt},
      {R"({"running":true})", std::nullopt},
      {R"({"running":true,"port":-1})", std::nullopt},
      {R"({"running":true,"port":1234.5})", std::nullopt},
      {R"({"running":true,"port":65536})", std::nullopt},
      {R"({"running":true,"port":0})", 0},
      {"", std::nullopt},
      {"server is not running", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lms_running_port(c.output), c.port) << c.output;
}

TEST(LmsServerStartArgs, AddsCorsOnlyForTheBooleanTrue) {
  using test_support::make_recipe;
  const std::vector<std::string> plain{"server", "start", "--port", "1234", "--bind", "0.0.0.0"};
  std::vector<std::string> with_cors = plain;
  with_cors.emplace_back("--cors");
  EXPECT_EQ(lms_server_start_args(make_recipe(BackendKind::Lms), 1234, "0.0.0.0"), plain);
  EXPECT_EQ(lms_server_start_args(make_recipe(BackendKind::Lms, {{"cors", true}}), 1234, "0.0.0.0"),
            with_cors);
  EXPECT_EQ(
      lms_server_start_args(make_recipe(BackendKind::Lms, {{"cors", false}}), 1234, "0.0.0.0"),
      plain);
  EXPECT_EQ(lms_server_start_args(make_recipe(BackendKind::Lms, {{"cors", std::string("true")}}),
                                  1234, "0.0.0.0"),
            plain);
}

TEST(RunLmsUnload, RunsTheUnloadCommand) {
  test_support::TempDir dir;
  const auto log = dir.path() / "calls.log";
  const test_support::ScopedEnv tool_log("FAKE_TOOL_LOG", log.string());
  test_support::run_async([](boost::asio::io_context&) {
    return run_lms_unload((test_support::fake_tools_dir() / "lms").string(), "qwen3-8b");
  });
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "lms unload qwen3-8b");
}

// A stop that gives up waiting leaves the unload running: it must still be able to write
// its output and run to its end.
TEST(RunLmsUnload, RunsToItsEndWhenAbandoned) {
  test_support::TempDir dir;
  // Writes only once the test says so ("go"), after the call was abandoned.
  const auto lms = dir.write("lms",
                             "#!/bin/sh\n"
                             "cd \"$(dirname \"$0\")\" && : >started\n"
                             "for w in $(seq 1000); do [ -e go ] && break; sleep 0.01; done\n"
                             "echo \"Model unloaded.\"\necho \"$*\" >done\n");
  std::filesystem::permissions(lms, std::filesystem::perms::owner_all);
  using namespace asio::experimental::awaitable_operators;
  const auto has = [&](std::string_view name) { return std::filesystem::exists(dir / name); };
  const bool ended = run_async([&](asio::io_context&) -> asio::awaitable<bool> {
    co_await (run_lms_unload(lms.string(), "qwen3-8b") ||
              eventually([&] { return has("started"); }, test_support::kPatience));
    dir.write("go", "");
    co_return co_await eventually([&] { return has("done"); }, test_support::kPatience);
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(test_support::read_file(dir / "done"), "unload qwen3-8b\n");
}

// An LM Studio recipe on a machine whose runtime "lms" is the fake tool, which logs every
// command it runs.
class LmsStart : public ::testing::Test {
 protected:
  std::vector<std::string> tool_calls() const {
    std::vector<std::string> calls;
    std::ifstream in(tool_log_path_);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  bool has_backend_line(LogLevel level, std::string_view message) const {
    return test_support::has_backend_line(*buffer_, level, message);
  }

  test_support::FakeBackendMachine machine_;
  recipe::Recipe recipe_ =
      machine_.recipe("qwen", "backend = \"lms\"\nmodel = \"qwen3-8b\"\n\n[args]\ncors = true\n");
  std::shared_ptr<LogBuffer> buffer_ = LogBuffer::create();
  std::filesystem::path tool_log_path_ = machine_.tree().root() / "calls.log";
  test_support::ScopedEnv tool_log_{"FAKE_TOOL_LOG", tool_log_path_.string()};
  test_support::LogCapture capture_;
};

TEST_F(LmsStart, StartsTheServerLoadsTheModelAndStopsByUnloadingIt) {
  const auto config = machine_.config();
  std::uint32_t pid = 0;
  run_async([&](asio::io_context&) -> asio::awaitable<void> {
    auto process = co_await spawn_backend(recipe_, config, buffer_, 18123, "127.0.0.1");
    if (!process) {
      ADD_FAILURE() << recipe::fmt_engine_error(process.error());
      co_return;
    }
    pid = *process->pid();
    EXPECT_EQ(process->port, 18123);
    EXPECT_TRUE(co_await eventually(
        [&] {
          return has_backend_line(LogLevel::Stdout, "lms log stream started") &&
                 has_backend_line(LogLevel::Stderr, "lms log stream started");
        },
        5s));
    EXPECT_TRUE(has_backend_line(LogLevel::Stdout, "Server started."));
    EXPECT_TRUE(has_backend_line(LogLevel::Stdout, "Model loaded."));
    EXPECT_FALSE(process->has_exited());

    const StopStatus status(kStoppingSigint);
    co_await stop_backend(*process, status);
    EXPECT_EQ(status.text(), "exited");
  });
  EXPECT_TRUE(test_support::group_ends_within(static_cast<pid_t>(pid), test_support::kPatience));
  EXPECT_EQ(
      tool_calls(),
      (std::vector<std::string>{
          "lms server status --json", "lms server start --port 18123 --bind 127.0.0.1 --cors",
          "lms load qwen3-8b --yes", "lms log stream --source server", "lms unload qwen3-8b"}));
  const auto messages = capture_.messages();
  const auto spawned = std::ranges::find(
      messages, fmt::format("LM Studio log stream spawned with PID Some({})", pid));
  const auto unloading = std::ranges::find(messages, "Unloading LM Studio model qwen3-8b");
  const auto stopping =
      std::ranges::find(messages, fmt::format("Stopping PID {} (taskkill /T)", pid));
  EXPECT_NE(spawned, messages.end());
  EXPECT_LT(unloading, stopping);
  EXPECT_NE(stopping, messages.end());
}

TEST_F(LmsStart, UsesTheRunningServersPort) {
  const test_support::ScopedEnv status("FAKE_LMS_STATUS",
                                       "LM Studio CLI\n{\"running\": true, \"port\": 41343}");
  const auto config = machine_.config();
  run_async([&](asio::io_context&) -> asio::awaitable<void> {
    const auto process = co_await spawn_backend(recipe_, config, buffer_, 18123, "127.0.0.1");
    EXPECT_TRUE(process.has_value());
    if (process) {
      EXPECT_EQ(process->port, 41343);
      EXPECT_TRUE(co_await eventually(
          [&] { return has_backend_line(LogLevel::Stdout, "lms log stream started"); }, 5s));
    }
  });
  EXPECT_EQ(tool_calls(),
            (std::vector<std::string>{"lms server status --json", "lms load qwen3-8b --yes",
                                      "lms log stream --source server"}));
  const auto messages = capture_.messages();
  EXPECT_NE(std::ranges::find(messages, "LM Studio server already running on port 41343"),
            messages.end());
}

// The error text of a start that is expected to fail.
std::string lms_start_error(const recipe::Recipe& recipe, const std::shared_ptr<LogBuffer>& buffer,
                            const config::DaemonConfig& config) {
  return run_async([&](asio::io_context&) -> asio::awaitable<std::string> {
    const auto process = co_await spawn_backend(recipe, config, buffer, 18123, "127.0.0.1");
    co_return process ? "started" : recipe::fmt_engine_error(process.error());
  });
}

TEST_F(LmsStart, FailsWithTheToolsErrorWhenTheModelDoesNotLoad) {
  const test_support::ScopedEnv load_exit("FAKE_LMS_LOAD_EXIT", "1");
  const std::string lms = (test_support::fake_tools_dir() / "lms").string();
  EXPECT_EQ(
      lms_start_error(recipe_, buffer_, machine_.config()),
      "Backend process failed to start: " + lms + " load qwen3-8b --yes: Failed to load model");
  EXPECT_EQ(tool_calls().back(), "lms load qwen3-8b --yes");
}

TEST_F(LmsStart, UnloadsTheModelWhenTheLogStreamCannotStart) {
  // A copy of the tool that deletes itself once the model has loaded.
  const auto vanishing = machine_.tree().root() / "bin" / "lms";
  std::filesystem::create_directories(vanishing.parent_path());
  std::filesystem::copy_file(test_support::fake_tools_dir() / "lms", vanishing);
  machine_.tree().write("config/config.toml",
                        fmt::format("[runtimes.lms]\npath = \"{}\"\n", vanishing.string()));
  const test_support::ScopedEnv remove_on_load("FAKE_LMS_REMOVE_ON_LOAD", "1");

  EXPECT_EQ(lms_start_error(recipe_, buffer_, machine_.config()),
            fmt::format("Backend process failed to start: {} log stream: No such file or "
                        "directory\n\nLM Studio (lms) is not installed or not in the service "
                        "PATH\n\nRun `tesmari doctor` to diagnose or `tesmari doctor --fix` to "
                        "resolve.",
                        vanishing.string()));
  const auto messages = capture_.messages();
  EXPECT_NE(std::ranges::find(messages, "Unloading LM Studio model qwen3-8b"), messages.end());
}

}  // namespace
}  // namespace tesmari::engine::process
