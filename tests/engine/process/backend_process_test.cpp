#include "engine/process/backend_process.hpp"

#include <gtest/gtest.h>

#include "daemon/log_buffer.hpp"
#include "support/async_test.hpp"
#include "support/backend_lines.hpp"
#include "support/fake_backend_run.hpp"
#include "support/patience.hpp"
#include "support/process_groups.hpp"
#include "support/recipe_of.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::engine::process {
namespace {
namespace asio = boost::asio;
using daemon::log_buffer::LogBuffer;
using daemon::log_buffer::LogLevel;
using recipe::BackendKind;
using test_support::eventually;
using test_support::has_backend_line;
using test_support::run_async;
using namespace std::chrono_literals;

asio::awaitable<std::expected<BackendProcess, platform::SpawnError>> start(
    const BackendCommand& command, std::shared_ptr<LogBuffer> buffer,
    OutputCapture capture = OutputCapture::Piped, BackendKind kind = BackendKind::LlamaCpp) {
  co_return co_await start_backend_process(test_support::recipe_of(kind, "m"), command,
                                           "127.0.0.1", 18000, std::move(buffer), capture);
}

TEST(StartBackendProcess, CapturesBothStreamsAndTheMaskedApiKey) {
  test_support::TempDir dir;
  auto buffer = LogBuffer::create();
  const auto command = test_support::fake_backend_command(
      dir.path() / "pid",
      {"--fake-stdout-text", "loading weights", "--fake-stderr-text", "warning: slow disk",
       "--fake-api-key", "sk-unsloth-Secret0123456789", "--fake-fork-grandchild"});
  pid_t group = 0;
  run_async([&](asio::io_context&) -> asio::awaitable<void> {
    auto process =
        co_await start(command, buffer, OutputCapture::Piped, BackendKind::UnslothStudio);
    EXPECT_TRUE(process.has_value());
    const auto reported = test_support::read_pid_file(dir.path() / "pid");
    group = static_cast<pid_t>(process->pid().value());
    EXPECT_EQ(std::to_string(group), reported.at("pid"));
    EXPECT_EQ(process->host, "127.0.0.1");
    EXPECT_EQ(process->port, 18000);
    EXPECT_TRUE(co_await eventually([&] { return process->api_key().has_value(); },
                                    test_support::kPatience));
    EXPECT_EQ(process->api_key(), "sk-unsloth-Secret0123456789");
    EXPECT_TRUE(co_await eventually(
        [&] { return has_backend_line(*buffer, LogLevel::Stderr, "warning: slow disk"); }, 5s));
    EXPECT_TRUE(has_backend_line(*buffer, LogLevel::Stdout, "loading weights"));
    EXPECT_TRUE(has_backend_line(*buffer, LogLevel::Stdout,
                                 "INFO: Unsloth Studio API Key: sk-unsloth-Secr…"));
    EXPECT_TRUE(
        has_backend_line(*buffer, LogLevel::Stdout, "fake_backend pid " + reported.at("pid")));
    EXPECT_FALSE(process->has_exited());
    // Dropping the record ends the back-end and its grandchild.
  });
  EXPECT_TRUE(test_support::group_ends_within(group, test_support::kPatience));
}

TEST(StartBackendProcess, KeepsTheErrorLinesOfABackEndThatExitsEarly) {
  test_support::TempDir dir;
  auto buffer = LogBuffer::create();
  const auto command = test_support::fake_backend_command(
      dir.path() / "pid", {"--fake-stderr-text", "error: no such model", "--fake-exit-code", "7"});
  run_async([&](asio::io_context&) -> asio::awaitable<void> {
    auto process = co_await start(command, buffer);
    EXPECT_TRUE(
        co_await eventually([&] { return process->has_exited(); }, test_support::kPatience));
    EXPECT_EQ(process->child.try_wait().value()->value, 7u);
    // Once the output is drained its last line is in the buffer, without polling for it.
    co_await wait_output_drained(*process, 5s);
    EXPECT_TRUE(process->output_drain->drained());
    EXPECT_EQ(buffer->recent_stderr(10), std::vector<std::string>{"error: no such model"});
  });
}

TEST(StartBackendProcess, CapturesNothingWhenOutputIsInherited) {
  test_support::TempDir dir;
  auto buffer = LogBuffer::create();
  const auto command =
      test_support::fake_backend_command(dir.path() / "pid", {"--fake-exit-code", "0"});
  run_async([&](asio::io_context&) -> asio::awaitable<void> {
    auto process = co_await start(command, buffer, OutputCapture::Inherited);
    EXPECT_TRUE(
        co_await eventually([&] { return process->has_exited(); }, test_support::kPatience));
    EXPECT_EQ(process->output_drain, nullptr);
  });
  EXPECT_TRUE(buffer->entries(0, 10).empty());
}

TEST(BackendProcess, GivesABearerHeaderOnlyForUnslothStudio) {
  auto buffer = LogBuffer::create();
  const BackendCommand sleeper{"sleep", {"30"}, {}};
  run_async([&](asio::io_context&) -> asio::awaitable<void> {
    auto process =
        co_await start(sleeper, buffer, OutputCapture::Piped, BackendKind::UnslothStudio);
    EXPECT_EQ(process->bearer_header(), std::nullopt);
    process->api_key_slot->set("sk-unsloth-k1");
    EXPECT_EQ(process->bearer_header(), "Bearer sk-unsloth-k1");
    for (BackendKind other : {BackendKind::Vllm, BackendKind::Lms, BackendKind::ExLlama}) {
      process->recipe.backend = other;
      EXPECT_EQ(process->bearer_header(), std::nullopt) << recipe::listing_word(other);
    }
    co_return;
  });
}

TEST(DescribePid, ShowsTheOptionalForm) {
  EXPECT_EQ(describe_pid(1234), "Some(1234)");
  EXPECT_EQ(describe_pid(std::nullopt), "None");
}

}  // namespace
}  // namespace tesmari::engine::process
