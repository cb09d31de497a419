#include "daemon/server/reload_route.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/server/ensure_model_loaded.hpp"
#include "support/async_test.hpp"
#include "support/fake_backend_machine.hpp"
#include "support/log_capture.hpp"
#include "support/net_testing.hpp"
#include "support/process_groups.hpp"
#include "support/scripted_gpus.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ports.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;

constexpr std::uint16_t kBoundPort = 20123;
const std::string kBoundPortLine = fmt::format("port = {}\n", kBoundPort);

// A llama.cpp recipe for the model "/models/{model}.gguf" that runs the fake back-end
// reporting `context`.
std::string fake_recipe(std::string_view model, int context, std::string_view extra = "") {
  return fmt::format(
      "backend = \"llama-cpp\"\nmodel = \"/models/{}.gguf\"\n{}\n[env]\n"
      "FAKE_BACKEND_CONTEXT = \"{}\"\n",
      model, extra, context);
}

std::vector<std::string> messages_at(const test_support::LogCapture& logs, log::Level level) {
  std::vector<std::string> messages;
  for (const auto& event : logs.events()) {
    if (event.level == level) messages.push_back(event.message);
  }
  return messages;
}

class ReloadRouteTest : public testing::Test {
 protected:
  // The user "config.toml": the machine's programs, quick health checks, the port base
  // and `daemon` as the rest of its [daemon] table.
  void set_daemon_table(std::string_view daemon) const {
    machine.tree().write(
        "config/config.toml",
        fmt::format("{}\n[daemon]\nvllm_port = {}\n{}\n[timeouts]\nhealth_check_secs = 10\n"
                    "health_check_interval_ms = 50\n",
                    programs, port_base, daemon));
  }

  // A daemon started with the default table, debug mode on and the port given to serve.
  SharedState start_daemon() const {
    set_daemon_table(kBoundPortLine);
    config::DaemonConfig config = machine.config();
    config.daemon_port = kBoundPort;
    config.verbose = true;
    return new_shared_state(config, log_buffer::LogBuffer::create(),
                            machine.tree().root() / "config");
  }

  asio::awaitable<void> load(std::string_view name) const {
    test_support::ScriptedGpus no_gpu;
    const auto key = co_await ensure_model_loaded(shared, std::string(name), std::nullopt,
                                                  RecipePathTrust::AnyFile, no_gpu);
    EXPECT_TRUE(key.has_value()) << (key ? "" : key.error());
  }

  std::optional<std::uint32_t> pid_of(std::string_view name) const {
    const auto state = shared.read();
    const auto model = state->loaded.find(model_key(machine.tree().user_dir() / name));
    if (model == state->loaded.end()) return std::nullopt;
    return model->second.process.pid();
  }

  asio::awaitable<nlohmann::json> reload_answer() const {
    const net::Response response = co_await reload(shared);
    EXPECT_EQ(response.status, 200);
    co_return nlohmann::json::parse(test_support::body_text(response));
  }

  // Runs `body` on the daemon's runtime, then drops the models it left loaded.
  template <typename Body>
  void run(Body body) const {
    test_support::run_async([&](asio::io_context&) -> asio::awaitable<void> {
      co_await body();
      shared.write()->loaded.clear();
    });
  }

  test_support::FakeBackendMachine machine;
  const std::string programs =
      test_support::read_file(machine.tree().root() / "config" / "config.toml");
  const std::uint16_t port_base = test_support::closed_port();
  const SharedState shared = start_daemon();
};

TEST_F(ReloadRouteTest, InstallsTheFilesSettingsButKeepsTheBoundPortAndDebugMode) {
  struct Case {
    std::string daemon_table;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {kBoundPortLine, {}},
      {"port = 12345\nkeepalive_secs = 60\nauto_evict = true\nverbose = false\n",
       {fmt::format("config daemon port is 12345 but process is bound to {}; restart serve to "
                    "apply listen port",
                    kBoundPort)}},
  };
  for (const Case& c : cases) {
    set_daemon_table(c.daemon_table);
    test_support::LogCapture logs(log::Level::Info);
    nlohmann::json answer;
    run([&]() -> asio::awaitable<void> { answer = co_await reload_answer(); });

    const config::DaemonConfig live = shared.read()->config;
    EXPECT_EQ(live.daemon_port, kBoundPort) << c.daemon_table;
    EXPECT_TRUE(live.verbose) << c.daemon_table;
    nlohmann::json expected = {{"reloaded", true},
                               {"daemon_port", kBoundPort},
                               {"backend_host", "127.0.0.1"},
                               {"backend_port_base", port_base},
                               {"keepalive_secs", live.keepalive_secs},
                               {"auto_load", true},
                               {"auto_evict", live.auto_evict},
                               {"allow_custom_binaries", false}};
    if (!c.notes.empty()) expected["notes"] = c.notes;
    EXPECT_EQ(answer, expected) << c.daemon_table;
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{fmt::format(
                  "Config reloaded (backend 127.0.0.1:{}, keepalive {}s, auto_load true)",
                  port_base, live.keepalive_secs)});
  }
  EXPECT_EQ(shared.read()->config.keepalive_secs, 60u);
  EXPECT_TRUE(shared.read()->config.auto_evict);
}

TEST_F(ReloadRouteTest, RestartsOnlyTheModelsWhoseRecipeNoLongerMatches) {
  machine.recipe("edited", fake_recipe("edited", 4096));
  const auto gone = machine.recipe("gone", fake_recipe("gone", 4096)).path;
  machine.recipe("same", fake_recipe("same", 4096));
  std::vector<std::optional<std::uint32_t>> before;
  std::optional<std::uint32_t> restarted;
  std::optional<std::int64_t> restarted_context;
  std::vector<std::optional<std::uint32_t>> kept;
  test_support::LogCapture logs;
  nlohmann::json answer;
  run([&]() -> asio::awaitable<void> {
    co_await load("edited");
    co_await load("gone");
    co_await load("same");
    before = {pid_of("edited.toml"), pid_of("gone.toml"), pid_of("same.toml")};

    machine.recipe("edited", fake_recipe("edited", 2048));
    std::filesystem::remove(gone);
    // Pruning is the proxy's business: the running back-end still serves this recipe.
    machine.recipe("same", fake_recipe("same", 4096, "\n[args]\nprune-mm-after = 2\n"));
    answer = co_await reload_answer();

    restarted = pid_of("edited.toml");
    const auto state = shared.read();
    const auto edited = state->loaded.find(model_key(machine.tree().user_dir() / "edited.toml"));
    if (edited != state->loaded.end()) restarted_context = edited->second.runtime_context;
    kept = {pid_of("gone.toml"), pid_of("same.toml")};
  });

  // One WARN names the unreadable file by path, the note by file name with the same error.
  const auto warnings = messages_at(logs, log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u) << fmt::format("{}", fmt::join(warnings, "\n"));
  const std::string prefix = "Recipe " + gone.string() + " could not be re-read during reload: ";
  ASSERT_TRUE(warnings[0].starts_with(prefix)) << warnings[0];
  const std::string error = warnings[0].substr(prefix.size());
  EXPECT_TRUE(error.starts_with("Recipe parse error: " + gone.string() + ": ")) << error;
  EXPECT_EQ(answer.at("notes"),
            (std::vector<std::string>{
                "Applied recipe changes for edited.toml",
                fmt::format("Recipe 'gone.toml' could not be re-read ({}); running backend left "
                            "unchanged",
                            error)}));

  for (const auto& pid : before) ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(restarted.has_value());
  EXPECT_NE(restarted, before[0]);
  EXPECT_EQ(restarted_context, 2048);
  EXPECT_TRUE(
      test_support::group_ends_within(static_cast<pid_t>(*before[0]), test_support::kPatience));
  EXPECT_EQ(kept, (std::vector{before[1], before[2]}));
}

TEST_F(ReloadRouteTest, AConfigFileThatDoesNotReadOrParseChangesNothing) {
  const std::filesystem::path user_file = machine.tree().root() / "config" / "config.toml";
  const std::filesystem::path system_file = machine.tree().root() / "system" / "config.toml";
  machine.recipe("edited", fake_recipe("edited", 4096));
  struct Case {
    std::filesystem::path file;
    std::string text;
    std::string error;  // its start
  };
  const std::vector<Case> cases = {
      {user_file, "[daemon]\nvllm_port = \"x\"\n",
       "Failed to parse " + user_file.string() +
           ": TOML parse error at line 2, column 13\n  |\n2 | vllm_port = \"x\"\n"},
      {system_file, "[daemon\nvllm_port = 1\n",
       "Failed to parse " + system_file.string() + ": TOML parse error at line 1"},
      {system_file, "[daemon]\nvllm_port = 1\n\xFF\n", "Failed to read " + system_file.string()},
  };
  run([&]() -> asio::awaitable<void> {
    set_daemon_table(kBoundPortLine + "keepalive_secs = 60\nauto_evict = true\n");
    co_await reload_answer();
    co_await load("edited");
    const std::optional<std::uint32_t> pid = pid_of("edited.toml");
    const config::DaemonConfig before = shared.read()->config;
    EXPECT_EQ(before.backend_port_base, port_base);
    EXPECT_EQ(before.keepalive_secs, 60u);
    machine.recipe("edited", fake_recipe("edited", 2048));

    for (const Case& c : cases) {
      const std::string good = test_support::read_file(c.file);
      machine.tree().write(c.file, c.text);
      test_support::LogCapture logs;
      const net::Response response = co_await reload(shared);
      machine.tree().write(c.file, good);

      EXPECT_EQ(response.status, 500) << c.text;
      const std::string error =
          nlohmann::json::parse(test_support::body_text(response)).at("error").get<std::string>();
      const std::string prefix = "Config not reloaded, the running configuration is kept: ";
      EXPECT_TRUE(error.starts_with(prefix + c.error)) << error;
      EXPECT_EQ(messages_at(logs, log::Level::Warn), std::vector<std::string>{error});
      EXPECT_EQ(logs.events().size(), 1u);
      EXPECT_EQ(shared.read()->config, before) << c.text;
      EXPECT_EQ(pid_of("edited.toml"), pid) << c.text;
    }
  });
}

TEST_F(ReloadRouteTest, AChangedModelWhoseLoadIsRefusedStaysStopped) {
  machine.recipe("edited", fake_recipe("edited", 4096));
  std::optional<std::uint32_t> before;
  std::optional<std::uint32_t> after;
  test_support::LogCapture logs;
  nlohmann::json answer;
  run([&]() -> asio::awaitable<void> {
    co_await load("edited");
    before = pid_of("edited.toml");
    machine.recipe("edited", fake_recipe("edited", 2048));
    set_daemon_table(kBoundPortLine + "auto_load = false\n");
    answer = co_await reload_answer();
    after = pid_of("edited.toml");
  });

  const std::string path = (machine.tree().user_dir() / "edited.toml").string();
  EXPECT_EQ(answer.at("auto_load"), false);
  EXPECT_EQ(answer.at("notes"), std::vector<std::string>{fmt::format(
                                    "Failed to reload recipe edited.toml: {}", kDaemonDown)});
  EXPECT_EQ(
      messages_at(logs, log::Level::Error),
      std::vector<std::string>{fmt::format("Failed to reload recipe {}: {}", path, kDaemonDown)});
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(after.has_value());
  EXPECT_TRUE(
      test_support::group_ends_within(static_cast<pid_t>(*before), test_support::kPatience));
  EXPECT_TRUE(shared.read()->unloading.empty());
}

}  // namespace
}  // namespace tesmari::daemon::server
