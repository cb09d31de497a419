#include "engine/process/tool_runner.hpp"

#include <gtest/gtest.h>

#include "support/async_test.hpp"

namespace tesmari::engine::process {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

std::expected<ToolOutput, ToolFailure> run(std::string script,
                                           std::optional<std::chrono::milliseconds> limit) {
  return test_support::run_async([&](asio::io_context&) {
    std::vector<std::string> args{"-c", script};
    return run_tool("sh", std::move(args), limit);
  });
}

TEST(RunTool, DrainsBothStreamsAtOnce) {
  // Far more than a pipe holds, on standard error first: a reader that took the
  // streams one after the other would never finish.
  const auto result = run("head -c 1000000 /dev/zero >&2; head -c 700000 /dev/zero; exit 4", 10s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stderr_bytes.size(), 1000000u);
  EXPECT_EQ(result->stdout_bytes.size(), 700000u);
  EXPECT_EQ(result->status.value, 4u);
}

TEST(RunTool, EndsTheWholeGroupAtTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = run("sleep 30 & sleep 30", 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ToolFailure::Kind::TimedOut);
  EXPECT_EQ(result.error().message, "timed out after 200ms");
}

TEST(RunTool, ReportsAProgramThatCannotStart) {
  const auto result = test_support::run_async([](asio::io_context&) {
    std::vector<std::string> args;
    return run_tool("tesmari-no-such-tool", std::move(args), std::nullopt);
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ToolFailure::Kind::NotStarted);
  EXPECT_EQ(result.error().spawn_error, platform::SpawnErrorKind::NotFound);
  EXPECT_EQ(result.error().message, "No such file or directory");
}

}  // namespace
}  // namespace tesmari::engine::process
