#include "engine/process/health_wait.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "daemon/log_buffer.hpp"
#include "support/async_test.hpp"
#include "support/fake_backend_run.hpp"
#include "support/log_capture.hpp"
#include "support/patience.hpp"
#include "support/recipe_of.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::engine::process {
namespace {
namespace asio = boost::asio;
using daemon::log_buffer::LogBuffer;
using recipe::BackendKind;
using recipe::EngineError;
using test_support::run_async;
using namespace std::chrono_literals;

// Answers by path with a fixed status (nothing: a transport error) and records calls.
class ScriptedProbe : public HttpProbe {
 public:
  struct Call {
    std::string path;
    std::optional<std::string> authorization;
    bool operator==(const Call&) const = default;
  };

  explicit ScriptedProbe(std::map<std::string, unsigned> statuses)
      : statuses_(std::move(statuses)) {}

  asio::awaitable<std::optional<Answer>> get(Target target,
                                             std::optional<std::string> authorization,
                                             std::chrono::milliseconds timeout) override {
    EXPECT_EQ(timeout, 2000ms);
    EXPECT_EQ(target.host, "127.0.0.1");
    EXPECT_EQ(target.port, 18002);
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{target.path, authorization});
    const auto status = statuses_.find(target.path);
    if (status == statuses_.end()) co_return std::nullopt;
    co_return Answer{status->second, "{}"};
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::map<std::string, unsigned> statuses_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

struct WaitResult {
  std::expected<void, EngineError> outcome;
  std::chrono::steady_clock::duration took;
};

// Waits on a started `program` for a back-end of `kind` at 127.0.0.1:18002.
WaitResult wait_on(std::string program, std::vector<std::string> args, HttpProbe& http,
                   BackendKind kind, std::uint64_t limit_secs, std::uint64_t interval_ms,
                   std::optional<std::string> api_key = std::nullopt) {
  auto buffer = LogBuffer::create();
  const BackendCommand command{program, args, {}};
  return run_async([&](asio::io_context&) -> asio::awaitable<WaitResult> {
    auto process = co_await start_backend_process(test_support::recipe_of(kind, "m"), command,
                                                  "127.0.0.1", 18002, buffer, OutputCapture::Piped);
    EXPECT_TRUE(process.has_value());
    if (api_key) process->api_key_slot->set(*api_key);
    if (program == "true")
      co_await test_support::eventually([&] { return process->has_exited(); },
                                        test_support::kPatience);
    const auto start = std::chrono::steady_clock::now();
    auto outcome = co_await wait_healthy(http, *process, limit_secs, interval_ms);
    co_return WaitResult{std::move(outcome), std::chrono::steady_clock::now() - start};
  });
}

const std::string kHealth = "/health";
const std::string kModels = "/v1/models";

TEST(WaitHealthy, FallsBackToTheModelListInTheSameAttempt) {
  test_support::LogCapture capture;
  ScriptedProbe http({{"/health", 404}, {"/v1/models", 200}});
  const auto result = wait_on("sleep", {"30"}, http, BackendKind::Vllm, 300, 2000);
  EXPECT_TRUE(result.outcome.has_value());
  EXPECT_EQ(http.calls(),
            (std::vector<ScriptedProbe::Call>{{kHealth, std::nullopt}, {kModels, std::nullopt}}));
  EXPECT_LT(result.took, 1s);
  const auto messages = capture.messages();
  EXPECT_EQ(
      std::ranges::count_if(
          messages, [](const std::string& m) { return m.starts_with("Model healthy after "); }),
      1);
  EXPECT_TRUE(std::ranges::find(messages, "Model healthy after 0.0s") != messages.end());
}

TEST(WaitHealthy, AZeroLimitStillTriesUntilAWholeSecondHasPassed) {
  ScriptedProbe http({{"/v1/models", 503}});
  const auto result = wait_on("sleep", {"30"}, http, BackendKind::LlamaCpp, 0, 0);
  ASSERT_FALSE(result.outcome.has_value());
  EXPECT_EQ(recipe::fmt_engine_error(result.outcome.error()),
            "Backend health check failed after 0s");
  EXPECT_GE(result.took, 1s);
  EXPECT_GT(http.calls().size(), 2u);
}

TEST(WaitHealthy, AsksWithTheApiKeyOnlyOnceItIsKnown) {
  ScriptedProbe http({{"/v1/models", 200}});
  const auto without = wait_on("sleep", {"30"}, http, BackendKind::UnslothStudio, 0, 100);
  EXPECT_FALSE(without.outcome.has_value());
  EXPECT_TRUE(http.calls().empty());

  const auto with =
      wait_on("sleep", {"30"}, http, BackendKind::UnslothStudio, 10, 100, "sk-unsloth-k1");
  EXPECT_TRUE(with.outcome.has_value());
  EXPECT_EQ(http.calls(), (std::vector<ScriptedProbe::Call>{{kModels, "Bearer sk-unsloth-k1"}}));
}

TEST(WaitHealthy, StopsWhenTheProcessHasExited) {
  ScriptedProbe http({});
  const auto result = wait_on("true", {}, http, BackendKind::Vllm, 300, 100);
  ASSERT_FALSE(result.outcome.has_value());
  EXPECT_EQ(recipe::fmt_engine_error(result.outcome.error()),
            "Backend process failed to start: Backend process exited before becoming healthy");
  EXPECT_TRUE(http.calls().empty());
}

// Over real HTTP, with the daemon's client and the configured limit and pause.
TEST(WaitHealthy, GivesUpOnABackEndThatNeverBecomesHealthy) {
  test_support::TempDir dir;
  auto buffer = LogBuffer::create();
  const auto command =
      test_support::fake_backend_command(dir.path() / "pid", {"--fake-never-healthy"});
  config::DaemonConfig config;
  config.health_check_secs = 1;
  config.health_check_interval_ms = 100;
  run_async([&](asio::io_context&) -> asio::awaitable<void> {
    auto process =
        co_await start_backend_process(test_support::recipe_of(BackendKind::Vllm, "m"), command,
                                       "127.0.0.1", 0, buffer, OutputCapture::Piped);
    process->port = static_cast<std::uint16_t>(
        std::stoi(test_support::read_pid_file(dir.path() / "pid").at("port")));
    const auto outcome = co_await wait_healthy(*process, config);
    EXPECT_EQ(outcome ? "healthy" : recipe::fmt_engine_error(outcome.error()),
              "Backend health check failed after 1s");
  });
}

}  // namespace
}  // namespace tesmari::engine::process
