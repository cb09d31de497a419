#include "engine/process/health_wait.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

#include "engine/process/context_probe.hpp"
#include "support/async_test.hpp"
#include "support/beast_http_probe.hpp"
#include "support/fake_backend_run.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace tesmari::engine::process {
namespace {
namespace asio = boost::asio;
using daemon::log_buffer::LogBuffer;
using test_support::run_async;
using namespace std::chrono_literals;

// Answers by path with a fixed status (nothing: a transport error) and records calls.
class ScriptedProbe : public HttpProbe {
 public:
  struct Call {
    std::string url;
    std::optional<std::string> authorization;
    bool operator==(const Call&) const = default;
  };

  explicit ScriptedProbe(std::map<std::string, unsigned> statuses)
      : statuses_(std::move(statuses)) {}

  asio::awaitable<std::optional<Answer>> get(std::string url,
                                             std::optional<std::string> authorization,
                                             std::chrono::milliseconds timeout) override {
    EXPECT_EQ(timeout, 2000ms);
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{url, authorization});
    const auto path = url.substr(url.find('/', std::string_view("http://").size()));
    const auto status = statuses_.find(path);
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
  std::expected<void, HealthWaitError> outcome;
  std::chrono::steady_clock::duration took;
};

// Waits on a started `program`, whose host and port are 127.0.0.1:18002.
WaitResult wait_on(std::string program, std::vector<std::string> args, HttpProbe& http,
                   HealthRoute route, std::uint64_t limit_secs, std::uint64_t interval_ms,
                   std::optional<std::string> api_key = std::nullopt) {
  auto buffer = LogBuffer::create();
  return run_async([&](asio::io_context& context) -> asio::awaitable<WaitResult> {
    const BackendCommand command{program, args, {}};
    auto process = start_backend_process(context.get_executor(), command, "127.0.0.1", 18002,
                                         buffer, OutputCapture::Piped, ApiKeySearch::Off);
    EXPECT_TRUE(process.has_value());
    if (api_key) process->api_key_slot->set(*api_key);
    if (program == "true") co_await test_support::eventually([&] { return process->has_exited(); }, 5s);
    const auto start = std::chrono::steady_clock::now();
    auto outcome = co_await wait_healthy(http, *process, route, limit_secs, interval_ms);
    co_return WaitResult{std::move(outcome), std::chrono::steady_clock::now() - start};
  });
}

const std::string kHealth = "http://127.0.0.1:18002/health";
const std::string kModels = "http://127.0.0.1:18002/v1/models";

TEST(WaitHealthy, FallsBackToTheModelListInTheSameAttempt) {
  test_support::LogCapture capture;
  ScriptedProbe http({{"/health", 404}, {"/v1/models", 200}});
  const auto result = wait_on("sleep", {"30"}, http, HealthRoute::HealthThenModels, 300, 2000);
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
  const auto result = wait_on("sleep", {"30"}, http, HealthRoute::HealthThenModels, 0, 0);
  ASSERT_FALSE(result.outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<HealthCheckFailed>(result.outcome.error()));
  EXPECT_EQ(std::get<HealthCheckFailed>(result.outcome.error()).limit_secs, 0u);
  EXPECT_GE(result.took, 1s);
  EXPECT_GT(http.calls().size(), 2u);
}

TEST(WaitHealthy, AsksWithTheApiKeyOnlyOnceItIsKnown) {
  ScriptedProbe http({{"/v1/models", 200}});
  const auto without = wait_on("sleep", {"30"}, http, HealthRoute::ModelsWithApiKey, 0, 100);
  EXPECT_FALSE(without.outcome.has_value());
  EXPECT_TRUE(http.calls().empty());

  const auto with =
      wait_on("sleep", {"30"}, http, HealthRoute::ModelsWithApiKey, 10, 100, "sk-unsloth-k1");
  EXPECT_TRUE(with.outcome.has_value());
  EXPECT_EQ(http.calls(), (std::vector<ScriptedProbe::Call>{{kModels, "Bearer sk-unsloth-k1"}}));
}

TEST(WaitHealthy, StopsWhenTheProcessHasExited) {
  ScriptedProbe http({});
  const auto result = wait_on("true", {}, http, HealthRoute::HealthThenModels, 300, 100);
  ASSERT_FALSE(result.outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<SpawnFailed>(result.outcome.error()));
  EXPECT_EQ(std::get<SpawnFailed>(result.outcome.error()).text,
            "Backend process exited before becoming healthy");
  EXPECT_TRUE(http.calls().empty());
}

// A loopback port that was free a moment ago.
std::uint16_t free_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// The fake back-end over real HTTP: a slow start, the health wait and every probe.
TEST(WaitHealthy, WaitsForTheFakeBackEndAndProbesItsContext) {
  test_support::TempDir dir;
  auto buffer = LogBuffer::create();
  test_support::BeastHttpProbe http;
  const std::uint16_t port = free_port();
  const auto command = test_support::fake_backend_command(
      dir.path() / "pid",
      {"--port", std::to_string(port), "--fake-slow-start-ms", "300", "--fake-context", "8192"});
  run_async([&](asio::io_context& context) -> asio::awaitable<void> {
    auto process = start_backend_process(context.get_executor(), command, "127.0.0.1", port, buffer,
                                         OutputCapture::Piped, ApiKeySearch::Off);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        (co_await wait_healthy(http, *process, HealthRoute::HealthThenModels, 10, 50)).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    for (auto source :
         {ContextSource::LlamaProps, ContextSource::VllmModels, ContextSource::SglangServerInfo}) {
      EXPECT_EQ(co_await probe_context(http, *process, source), 8192u);
    }
    EXPECT_EQ(co_await probe_context(http, *process, ContextSource::None), std::nullopt);
  });
}

TEST(WaitHealthy, GivesUpOnABackEndThatNeverBecomesHealthy) {
  test_support::TempDir dir;
  auto buffer = LogBuffer::create();
  test_support::BeastHttpProbe http;
  const auto command = test_support::fake_backend_command(dir.path() / "pid", {"--fake-never-healthy"});
  run_async([&](asio::io_context& context) -> asio::awaitable<void> {
    auto process = start_backend_process(context.get_executor(), command, "127.0.0.1", 0, buffer,
                                         OutputCapture::Piped, ApiKeySearch::Off);
    process->port = static_cast<std::uint16_t>(
        std::stoi(test_support::read_pid_file(dir.path() / "pid").at("port")));
    const auto outcome =
        co_await wait_healthy(http, *process, HealthRoute::HealthThenModels, 1, 100);
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(std::holds_alternative<HealthCheckFailed>(outcome.error()));
  });
}

}  // namespace
}  // namespace tesmari::engine::process
