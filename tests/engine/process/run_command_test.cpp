#include "engine/process/run_command.hpp"

#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "daemon/log_buffer.hpp"
#include "support/async_test.hpp"
#include "support/patience.hpp"
#include "support/process_groups.hpp"
#include "support/temp_dir.hpp"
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

// A server started by "server start" may keep the command's output streams open for as
// long as it runs: the call must still return once the command has exited, and the
// server must run on and be free to write to them afterwards. One server stays silent
// until the call has returned, another writes all along.
TEST(RunCommand, ReturnsWhenTheCommandExitsThoughWhatItStartedKeepsItsOutput) {
  // $0: a file the server writes its line count to; $1: "wait" for the test's word
  // ($0.go) before writing, else "now". It writes for some 10 s at least, then ends.
  const std::string script =
      R"((if [ "$1" = wait ]; then for w in $(seq 1000); do [ -e "$0.go" ] && break; )"
      R"(sleep 0.01; done; fi; )"
      R"(for i in $(seq 500); do echo tick >&2; echo "$i" >"$0.new"; mv "$0.new" "$0"; )"
      R"(sleep 0.02; done) & echo "$!")";
  for (const std::string start : {"wait", "now"}) {
    SCOPED_TRACE(start);
    test_support::TempDir dir;
    const auto count = dir / "count";
    const auto lines_written = [&] { return std::atoi(test_support::read_file(count).c_str()); };
    auto buffer = LogBuffer::create();
    pid_t server = 0;
    // One event loop throughout, as in the daemon: it keeps serving the streams after the
    // call has returned.
    test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
      std::vector<std::string> args{"-c", script, count.string(), start};
      const auto out = co_await run_command("sh", std::move(args), *buffer);
      if (out) server = static_cast<pid_t>(std::stoi(*out));
      EXPECT_GT(server, 1) << (out ? *out : recipe::fmt_engine_error(out.error()));
      const int at_return = lines_written();
      dir.write("count.go", "");
      EXPECT_TRUE(co_await test_support::eventually(
          [&] { return lines_written() >= at_return + 3; }, test_support::kPatience))
          << "the server goes on writing after the call returned";
      // Looked at while the loop still reads the streams: once it has ended, their read
      // ends are closed and the server's next write ends it.
      EXPECT_TRUE(server > 1 && runs(server)) << "the server is left running";
    });
    if (server > 1) ::kill(server, SIGKILL);
  }
}

}  // namespace
}  // namespace tesmari::engine::process
