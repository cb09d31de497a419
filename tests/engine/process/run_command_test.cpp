#include "engine/process/run_command.hpp"

#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "daemon/log_buffer.hpp"
#include "support/async_test.hpp"
#include "support/process_groups.hpp"
#include "support/test_paths.hpp"

namespace tesmari::engine::process {
namespace {
namespace asio = boost::asio;
using daemon::log_buffer::LogBuffer;
using daemon::log_buffer::LogLevel;
using daemon::log_buffer::LogSource;

std::expected<std::string, recipe::EngineError> run(std::string program,
                                                    std::vector<std::string> args,
                                                    LogBuffer& buffer) {
  return test_support::run_async(
      [&](asio::io_context&) { return run_command(program, args, buffer); });
}

std::vector<std::string> backend_stdout(const LogBuffer& buffer) {
  std::vector<std::string> lines;
  for (const auto& entry : buffer.entries(0, 100)) {
    if (entry.source == LogSource::Backend && entry.level == LogLevel::Stdout)
      lines.push_back(entry.message);
  }
  return lines;
}

const std::string kLms = (test_support::fake_tools_dir() / "lms").string();

TEST(RunCommand, ReturnsStandardOutputAndKeepsItsLines) {
  auto buffer = LogBuffer::create();
  const auto result = run(kLms, {"server", "status", "--json"}, *buffer);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "{\"running\":false}\n");
  EXPECT_EQ(backend_stdout(*buffer), std::vector<std::string>{"{\"running\":false}"});
}

TEST(RunCommand, FailsWithTheToolsErrorAndStillKeepsBothStreams) {
  auto buffer = LogBuffer::create();
  ::setenv("FAKE_LMS_LOAD_EXIT", "1", 1);
  ::setenv("FAKE_LMS_LOAD_ERROR", "  Model not found: qwen  ", 1);
  const auto result = run(kLms, {"load", "qwen", "--yes"}, *buffer);
  ::unsetenv("FAKE_LMS_LOAD_EXIT");
  ::unsetenv("FAKE_LMS_LOAD_ERROR");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(recipe::fmt_engine_error(result.error()),
            "Backend process failed to start: " + kLms + " load qwen --yes: Model not found: qwen");
  EXPECT_EQ(backend_stdout(*buffer),
            (std::vector<std::string>{"Model loaded.", "  Model not found: qwen  "}));

  const auto missing = run("tesmari-no-lms", {"server", "start"}, *buffer);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(recipe::fmt_engine_error(missing.error()),
            "Backend process failed to start: tesmari-no-lms server start: No such file or "
            "directory");
}

bool runs(pid_t pid) {
  const auto ids = test_support::process_ids(pid);
  if (!ids) return false;
  const auto members = test_support::live_members(ids->process_group);
  return std::ranges::find(members, pid) != members.end();
}

// "server start" leaves the server running: the command's end must not take it along.
TEST(RunCommand, LeavesWhatTheCommandStartedRunning) {
  auto buffer = LogBuffer::create();
  const auto out = run("sh", {"-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $!"}, *buffer);
  ASSERT_TRUE(out.has_value());
  const auto server = static_cast<pid_t>(std::stoi(*out));
  // A kill of the command's group would have reached the server well within this time.
  const bool ended = test_support::run_async([&](asio::io_context&) {
    return test_support::eventually([&] { return !runs(server); }, std::chrono::milliseconds(500));
  });
  EXPECT_FALSE(ended);
  ::kill(server, SIGKILL);
}

}  // namespace
}  // namespace tesmari::engine::process
