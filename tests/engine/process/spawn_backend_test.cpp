#include "engine/process/spawn_backend.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/log_buffer.hpp"
#include "engine/process/context_probe.hpp"
#include "engine/process/health_wait.hpp"
#include "support/async_test.hpp"
#include "support/backend_lines.hpp"
#include "support/fake_backend_machine.hpp"
#include "support/log_capture.hpp"
#include "support/patience.hpp"
#include "support/process_groups.hpp"
#include "support/test_paths.hpp"
#include "support/test_ports.hpp"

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

constexpr std::string_view kDoctorAdvice =
    "Run `tesmari doctor` to diagnose or `tesmari doctor --fix` to resolve.";

bool has_message(const test_support::LogCapture& capture, log::Level level,
                 const std::string& message) {
  const auto events = capture.events();
  return std::ranges::any_of(events, [&](const auto& event) {
    return event.level == level && event.target == "tesmari::engine::process" &&
           event.message == message;
  });
}

// The error text of a start that is expected to fail.
std::string spawn_error(const recipe::Recipe& recipe, const config::DaemonConfig& config,
                        const std::shared_ptr<LogBuffer>& buffer) {
  return run_async([&](asio::io_context&) -> asio::awaitable<std::string> {
    const auto process = co_await spawn_backend(recipe, config, buffer, 18000, "127.0.0.1");
    co_return process ? "started" : recipe::fmt_engine_error(process.error());
  });
}

// Starts `recipe`'s back-end, waits until it is healthy, probes its context and looks
// for its output; drops the record at the end. The PID of the back-end, 0 when it did
// not start.
asio::awaitable<pid_t> start_until_healthy(const recipe::Recipe& recipe,
                                           const config::DaemonConfig& config,
                                           std::shared_ptr<LogBuffer> buffer, std::uint16_t port,
                                           std::optional<std::uint64_t> context) {
  auto process = co_await spawn_backend(recipe, config, buffer, port, "127.0.0.1");
  if (!process) {
    ADD_FAILURE() << recipe::fmt_engine_error(process.error());
    co_return 0;
  }
  const auto pid = static_cast<pid_t>(*process->pid());
  EXPECT_EQ(process->recipe, recipe);
  EXPECT_EQ(process->host, "127.0.0.1");
  EXPECT_EQ(process->port, port);

  const auto healthy = co_await wait_healthy(*process, config);
  EXPECT_TRUE(healthy.has_value()) << recipe::fmt_engine_error(healthy.error());
  EXPECT_EQ(co_await probe_context(*process), context);
  EXPECT_TRUE(co_await eventually(
      [&] { return has_backend_line(*buffer, LogLevel::Stderr, "warming up"); }, 5s));
  EXPECT_TRUE(has_backend_line(*buffer, LogLevel::Stdout, fmt::format("fake_backend pid {}", pid)));
  co_return pid;
}

// Each kind from a recipe that runs the fake back-end, through the daemon's health wait
// and context probe: the fallback to "/v1/models" when "/health" is missing, the bearer
// header once the key shows up, each kind's context source.
TEST(SpawnBackend, StartsTheFakeBackEndFromARecipeUntilItIsHealthy) {
  struct Case {
    std::string_view recipe;  // without its [env] table
    std::string_view env;     // the fake's switches for this case
    std::string_view start_line;
    std::string_view command_args;  // what the "Command:" line shows after the program
    std::optional<std::uint64_t> context;
  };
  const Case cases[] = {
      {"backend = \"llama-cpp\"\nmodel = \"/models/fake.gguf\"\n",
       "FAKE_BACKEND_CONTEXT = \"8192\"\nFAKE_BACKEND_SLOW_START_MS = \"300\"\n"
       "FAKE_BACKEND_FORK_GRANDCHILD = \"1\"\n",
       "Spawning llama.cpp backend for model: /models/fake.gguf",
       "--model /models/fake.gguf --port {port} --host 127.0.0.1", 8192},
      {"backend = \"vllm\"\nmodel = \"org/fake\"\nruntime = \"fake\"\n\n"
       "[args]\nhf-token = \"hf_secretvalue\"\n",
       "FAKE_BACKEND_NO_HEALTH_ROUTE = \"1\"\nFAKE_BACKEND_CONTEXT = \"16384\"\n",
       "Spawning vllm backend for model: org/fake",
       "serve org/fake --hf-token **** --port {port} --host 127.0.0.1", 16384},
      {"backend = \"sglang\"\nmodel = \"org/fake\"\nruntime = \"fake\"\n",
       "FAKE_BACKEND_CONTEXT = \"2048\"\n", "Spawning sglang backend for model: org/fake",
       "serve --model-path org/fake --port {port} --host 127.0.0.1", 2048},
      {"backend = \"unsloth-studio\"\nmodel = \"org/fake\"\nruntime = \"fake\"\n",
       "FAKE_BACKEND_API_KEY = \"sk-unsloth-Secret0123456789\"\n",
       "Spawning unsloth-studio backend for model: org/fake",
       "studio run --model org/fake --no-cloudflare --yes --port {port} --host 127.0.0.1",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_line);
    const test_support::FakeBackendMachine machine;
    const auto recipe = machine.recipe(
        "fake",
        fmt::format("{}\n[env]\nFAKE_BACKEND_STDERR_TEXT = \"warming up\"\n{}", c.recipe, c.env));
    auto config = machine.config();
    config.health_check_secs = 10;
    config.health_check_interval_ms = 50;
    const std::uint16_t port = test_support::closed_port();
    auto buffer = LogBuffer::create();
    test_support::LogCapture capture;
    const pid_t group = run_async([&](asio::io_context&) {
      return start_until_healthy(recipe, config, buffer, port, c.context);
    });
    // Dropping the record ended the back-end and every process of its group.
    EXPECT_TRUE(test_support::group_ends_within(group, test_support::kPatience));

    EXPECT_TRUE(has_message(capture, log::Level::Info, std::string(c.start_line)));
    EXPECT_TRUE(has_message(
        capture, log::Level::Debug,
        fmt::format("Command: {} {}", test_support::fake_backend_program(),
                    fmt::format(fmt::runtime(c.command_args), fmt::arg("port", port)))));
    EXPECT_TRUE(has_message(capture, log::Level::Info,
                            fmt::format("Process spawned with PID Some({})", group)));
  }
}

TEST(SpawnBackend, FailsWithTheSpawnErrorAndInstallHint) {
  const test_support::FakeBackendMachine machine;
  const std::string missing = (machine.tree().root() / "bin" / "no-such-server").string();
  const std::string not_runnable =
      machine.tree().write("bin/llama-server", "not a program\n").string();
  // Found and allowed, but the system refuses to start it: no install advice.
  const std::string refused = machine.tree().write("bin/text-server", "not a program\n").string();
  std::filesystem::permissions(refused, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  struct Case {
    std::string_view backend;
    std::string program;
    std::string expected;
  };
  const Case cases[] = {
      {"vllm", missing,
       fmt::format("{}: No such file or directory\n\nvLLM is not installed or not in the service "
                   "PATH\n\n{}",
                   missing, kDoctorAdvice)},
      {"llama-cpp", missing,
       fmt::format("{0}: No such file or directory\n\n{0} is not installed or not in the service "
                   "PATH\n\n{1}",
                   missing, kDoctorAdvice)},
      {"llama-cpp", not_runnable,
       fmt::format("{0}: Permission denied\n\n{0} was found but the service user lacks "
                   "permission to run it\n\n{1}",
                   not_runnable, kDoctorAdvice)},
      {"llama-cpp", refused, fmt::format("{}: Exec format error", refused)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto recipe = machine.recipe(
        "ghost", fmt::format("backend = \"{}\"\nmodel = \"m\"\nruntime = \"ghost\"\n", c.backend));
    auto config = machine.config();
    config.runtimes["ghost"] = config::RuntimeConfig{c.program, {}};
    auto buffer = LogBuffer::create();
    test_support::LogCapture capture;
    EXPECT_EQ(spawn_error(recipe, config, buffer),
              "Backend process failed to start: " + c.expected);
    EXPECT_TRUE(buffer->entries(0, 10).empty());
    EXPECT_FALSE(std::ranges::any_of(
        capture.messages(), [](const std::string& m) { return m.starts_with("Process spawned"); }));
  }
}

TEST(SpawnBackend, ReturnsTheLaunchCommandsErrorBeforeLoggingAnything) {
  const test_support::FakeBackendMachine machine;
  const auto recipe =
      machine.recipe("lost", "backend = \"vllm\"\nmodel = \"m\"\nruntime = \"nowhere\"\n");
  auto buffer = LogBuffer::create();
  test_support::LogCapture capture;
  EXPECT_EQ(spawn_error(recipe, machine.config(), buffer), "Unknown runtime: nowhere");
  EXPECT_TRUE(capture.messages().empty());
}

TEST(SpawnBackend, CapturesNothingInDebugMode) {
  const test_support::FakeBackendMachine machine;
  const auto recipe = machine.recipe(
      "loud",
      "backend = \"llama-cpp\"\nmodel = \"m.gguf\"\n\n[env]\n"
      "FAKE_BACKEND_STDERR_TEXT = \"to the console\"\nFAKE_BACKEND_EXIT_CODE = \"0\"\n");
  auto config = machine.config();
  config.verbose = true;
  auto buffer = LogBuffer::create();
  run_async([&](asio::io_context&) -> asio::awaitable<void> {
    auto process = co_await spawn_backend(recipe, config, buffer, 18000, "127.0.0.1");
    EXPECT_TRUE(process.has_value());
    if (process) {
      EXPECT_TRUE(
          co_await eventually([&] { return process->has_exited(); }, test_support::kPatience));
    }
  });
  EXPECT_TRUE(buffer->entries(0, 10).empty());
}

TEST(BackendEnvChanges, GivesOllamaTheStartsAddressLast) {
  const recipe::EnvMap env{{"OLLAMA_HOST", "0.0.0.0:1"}, {"A", "1"}};
  const auto flatten = [](const std::vector<platform::EnvChange>& changes) {
    std::vector<std::string> texts;
    for (const auto& change : changes) texts.push_back(change.name + "=" + change.value.value());
    return texts;
  };
  EXPECT_EQ(
      flatten(backend_env_changes(env, BackendKind::Ollama, "127.0.0.1", 18000)),
      (std::vector<std::string>{"A=1", "OLLAMA_HOST=0.0.0.0:1", "OLLAMA_HOST=127.0.0.1:18000"}));
  EXPECT_EQ(flatten(backend_env_changes(env, BackendKind::Vllm, "127.0.0.1", 18000)),
            (std::vector<std::string>{"A=1", "OLLAMA_HOST=0.0.0.0:1"}));
}

}  // namespace
}  // namespace tesmari::engine::process
