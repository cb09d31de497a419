#include "engine/process/backend_process.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/process/spawn_failure.hpp"
#include "support/async_test.hpp"
#include "support/fake_backend_run.hpp"
#include "support/process_groups.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace tesmari::engine::process {
namespace {
namespace asio = boost::asio;
using daemon::log_buffer::LogBuffer;
using daemon::log_buffer::LogEntry;
using daemon::log_buffer::LogLevel;
using daemon::log_buffer::LogSource;
using test_support::eventually;
using test_support::run_async;
using namespace std::chrono_literals;

bool has_line(const LogBuffer& buffer, LogLevel level, const std::string& message) {
  for (const LogEntry& entry : buffer.entries(0, 2000)) {
    if (entry.source == LogSource::Backend && entry.level == level && entry.message == message)
      return true;
  }
  return false;
}

std::expected<BackendProcess, platform::SpawnError> start(
    const asio::any_io_executor& executor, const BackendCommand& command,
    const std::shared_ptr<LogBuffer>& buffer, OutputCapture capture = OutputCapture::Piped,
    ApiKeySearch search = ApiKeySearch::Off) {
  return start_backend_process(executor, command, "127.0.0.1", 18000, buffer, capture, search);
}

TEST(StartBackendProcess, CapturesBothStreamsAndTheMaskedApiKey) {
  test_support::TempDir dir;
  auto buffer = LogBuffer::create();
  const auto command = test_support::fake_backend_command(
      dir.path() / "pid",
      {"--fake-stdout-text", "loading weights", "--fake-stderr-text", "warning: slow disk",
       "--fake-api-key", "sk-unsloth-Secret0123456789", "--fake-fork-grandchild"});
  pid_t group = 0;
  run_async([&](asio::io_context& context) -> asio::awaitable<void> {
    auto process =
        start(context.get_executor(), command, buffer, OutputCapture::Piped, ApiKeySearch::On);
    EXPECT_TRUE(process.has_value());
    const auto reported = test_support::read_pid_file(dir.path() / "pid");
    group = static_cast<pid_t>(process->pid().value());
    EXPECT_EQ(std::to_string(group), reported.at("pid"));
    EXPECT_EQ(process->host, "127.0.0.1");
    EXPECT_EQ(process->port, 18000);
    EXPECT_TRUE(co_await eventually([&] { return process->api_key().has_value(); }, 5s));
    EXPECT_EQ(process->api_key(), "sk-unsloth-Secret0123456789");
    EXPECT_TRUE(co_await eventually(
        [&] { return has_line(*buffer, LogLevel::Stderr, "warning: slow disk"); }, 5s));
    EXPECT_TRUE(has_line(*buffer, LogLevel::Stdout, "loading weights"));
    EXPECT_TRUE(
        has_line(*buffer, LogLevel::Stdout, "INFO: Unsloth Studio API Key: sk-unsloth-Secr…"));
    EXPECT_TRUE(has_line(*buffer, LogLevel::Stdout, "fake_backend pid " + reported.at("pid")));
    EXPECT_FALSE(process->has_exited());
    // Dropping the record ends the back-end and its grandchild.
  });
  EXPECT_TRUE(test_support::group_ends_within(group, 5s));
}

TEST(StartBackendProcess, KeepsTheErrorLinesOfABackEndThatExitsEarly) {
  test_support::TempDir dir;
  auto buffer = LogBuffer::create();
  const auto command = test_support::fake_backend_command(
      dir.path() / "pid", {"--fake-stderr-text", "error: no such model", "--fake-exit-code", "7"});
  run_async([&](asio::io_context& context) -> asio::awaitable<void> {
    auto process = start(context.get_executor(), command, buffer);
    EXPECT_TRUE(co_await eventually([&] { return process->has_exited(); }, 5s));
    EXPECT_EQ(process->child.try_wait().value()->value, 7u);
    EXPECT_TRUE(co_await eventually([&] { return !buffer->recent_stderr(10).empty(); }, 5s));
    EXPECT_EQ(buffer->recent_stderr(10), std::vector<std::string>{"error: no such model"});
  });
}

TEST(StartBackendProcess, CapturesNothingWhenOutputIsInherited) {
  test_support::TempDir dir;
  auto buffer = LogBuffer::create();
  const auto command = test_support::fake_backend_command(dir.path() / "pid", {"--fake-exit-code", "0"});
  run_async([&](asio::io_context& context) -> asio::awaitable<void> {
    auto process = start(context.get_executor(), command, buffer, OutputCapture::Inherited);
    EXPECT_TRUE(co_await eventually([&] { return process->has_exited(); }, 5s));
  });
  EXPECT_TRUE(buffer->entries(0, 10).empty());
}

TEST(StartBackendProcess, FailsWithTheSpawnErrorAndInstallHint) {
  test_support::TempDir dir;
  const auto not_runnable = dir.path() / "llama-server";
  { std::ofstream(not_runnable) << "not a program\n"; }
  auto buffer = LogBuffer::create();
  asio::io_context context;
  const auto missing =
      start(context.get_executor(), BackendCommand{"vllm", {"serve", "m"}, {}}, buffer);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(spawn_failed("vllm", missing.error(), "vLLM").text,
            "vllm: No such file or directory\n\n"
            "vLLM is not installed or not in the service PATH\n\n"
            "Run `tesmari doctor` to diagnose or `tesmari doctor --fix` to resolve.");

  const auto denied =
      start(context.get_executor(), BackendCommand{not_runnable.string(), {}, {}}, buffer);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(spawn_failure_hint(not_runnable.string(), denied.error()),
            not_runnable.string() +
                " was found but the service user lacks permission to run it\n\n"
                "Run `tesmari doctor` to diagnose or `tesmari doctor --fix` to resolve.");
  EXPECT_TRUE(buffer->entries(0, 10).empty());
}

TEST(DescribePid, ShowsTheOptionalForm) {
  EXPECT_EQ(describe_pid(1234), "Some(1234)");
  EXPECT_EQ(describe_pid(std::nullopt), "None");
}

}  // namespace
}  // namespace tesmari::engine::process
