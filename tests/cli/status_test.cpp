#include "cli/status/status.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cli/daemon_answers.hpp"
#include "cli/recording_console.hpp"
#include "cli/status/model_sections.hpp"
#include "support/async_test.hpp"
#include "support/recipe_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::cli::status {
namespace {

using test_support::http_answer;
using test_support::RecordingConsole;
using test_support::ScriptedHttpServer;

// A machine with a user configuration that points at `port` and a "default" recipe.
struct StatusMachine {
  explicit StatusMachine(std::uint16_t port) {
    test_support::use_daemon_port(tree, port);
    tree.user("default.toml", "backend = \"vllm\"\nmodel = \"org/Default-8B\"\n");
  }
  std::filesystem::path user_config() const { return tree.root() / "config" / "config.toml"; }
  int run(RecordingConsole& console) const {
    return test_support::run_async([&](boost::asio::io_context&) { return status(console); });
  }
  test_support::RecipeTree tree;
};

TEST(Status, LiveReportWithTwoModelsAndABusyQueue) {
  test_support::ScopedEnv colour("NO_COLOR", std::nullopt);
  const std::string body =
      R"({"daemon_port":11435,"backend_host":"127.0.0.1","backend_port_base":11436,)"
      R"("keepalive_secs":900,"auto_load":false,"auto_evict":true,"verbose":true,)"
      R"("allow_custom_binaries":false,"health_check_timeout_secs":300,)"
      R"("recipe_dirs":[{"path":"/r","source":"user"},{"path":5}],)"
      R"("queue_running":[{"id":"r1","model":"default","prompt":"hi"}],"queue_pending":[{}],)"
      R"("in_flight":1,"models":[)"
      R"({"recipe":"default","model":"org/Default-8B","backend":"llama.cpp","pid":10,)"
      R"("host":"127.0.0.1","port":11436,"uptime_secs":61,"status":"running","busy":true,)"
      R"("vision":false,"context":131072,"runtime_context":65536,"context_clamped":true},)"
      R"({"recipe":"Ünïcödé-名前-abcdefghijklmnopqrstuvwxyz","backend":"vllm","vision":true,)"
      R"j("status":"stopping (sigint)"},)j"
      R"({"recipe":"abcdefghijklmnopqrstuvwxyz0123456","context_clamped":false}]})";
  ScriptedHttpServer server(test_support::answer_with(http_answer("200 OK", body)));
  const StatusMachine machine(server.port());
  RecordingConsole console;
  EXPECT_EQ(machine.run(console), 0);
  EXPECT_EQ(console.err(), "");
  EXPECT_EQ(
      console.out(),
      fmt::format(
          "Daemon\n"
          "  URL:           http://127.0.0.1:{}\n"
          "  Config:        {}\n"
          "  Port:          11435\n"
          "  Reachable:     yes\n"
          "\n"
          "Config (live)\n"
          "  Backend host:  127.0.0.1\n"
          "  Backend ports: 11436+ (first free)\n"
          "  Keep-alive:    900s\n"
          "  Auto-load:     false\n"
          "  State:         DOWN \xE2\x80\x94 run `tesmari up` to enable model loading\n"
          "  Auto-evict:    true\n"
          "  Debug mode:    on\n"
          "  Custom bins:   false\n"
          "  Health check:  300s timeout\n"
          "\n"
          "Recipe dirs\n"
          "  /r (user)\n"
          "  ? (?)\n"
          "\n"
          "Default model\n"
          "  \x1B[38;5;215morg/Default-8B\x1B[0m  \x1B[38;5;215mbusy\x1B[0m  \x1B[2m(no "
          "vision)\x1B[0m\n"
          "\n"
          "Inference      \x1B[38;5;215mbusy\x1B[0m  \x1B[2m1 in flight\x1B[0m\n"
          "\n"
          "Queue          \x1B[38;5;215mbusy\x1B[0m  \x1B[2m(1 running, 1 pending, total: "
          "2)\x1B[0m\n"
          "  \x1B[32m[running]\x1B[0m #r1 model=default  prompt: \"hi\"\n"
          "  \x1B[38;5;215m[pending]\x1B[0m #? model=?\n"
          "\n"
          "Loaded models\n"
          "  RECIPE                           BACKEND      VISION   PID      STATE                "
          "BACKEND ADDR           UPTIME\n"
          "  \x1B[38;5;215m\xE2\x98\x85 default                       \x1B[0m llama.cpp    "
          "\x1B[2mno      \x1B[0m 10       busy                 127.0.0.1:11436        1m 1s\n"
          "  \xC3\x9Cn\xC3\xAF"
          "c\xC3\xB6"
          "d\xC3\xA9-\xE5\x90\x8D\xE5\x89\x8D-abcdefghijkl\xE2\x80\xA6         vllm         "
          "\x1B[32myes     \x1B[0m 0        stopping (sigint)    ?:0                    0s\n"
          "  abcdefghijklmnopqrstuvwxyz01234\xE2\x80\xA6 ?            \x1B[2mno      \x1B[0m 0     "
          "   running              ?:0                    0s\n"
          "\n"
          "  \x1B[38;5;215mWarning: Recipe 'default' configured context is 131072 tokens, but "
          "backend clamped to 65536 tokens (KV cache / VRAM limit).\x1B[0m\n",
          server.port(), machine.user_config().string()));
}

TEST(Status, DaemonDownShowsTheLocalConfigurationAndFails) {
  test_support::ScopedEnv colour("NO_COLOR", "1");
  const std::uint16_t port = test_support::closed_port();
  const StatusMachine machine(port);
  RecordingConsole console;
  EXPECT_EQ(machine.run(console), 1);
  const std::string out = console.out();
  EXPECT_TRUE(out.starts_with(
      fmt::format("Daemon\n  URL:           http://127.0.0.1:{}\n  Config:        {}\n"
                  "  Port:          {} (from local config)\n  Reachable:     no\n\n"
                  "Local config (daemon not running — not live)\n  Backend host:  127.0.0.1\n"
                  "  Backend ports: 11436+\n  Keep-alive:    900s\n  Auto-load:     true\n"
                  "  Auto-evict:    false\n  Debug mode:    off\n  Custom bins:   false\n\n"
                  "Recipe dirs (local, daemon not running)\n",
                  port, machine.user_config().string(), port)))
      << out;
  EXPECT_TRUE(
      out.ends_with(fmt::format("  {} (user)\n\nDefault model\n"
                                "  org/Default-8B  not loaded  (no vision)\n",
                                machine.tree.user_dir().string())))
      << out;
  EXPECT_EQ(console.err(), fmt::format("\nError: daemon not reachable at http://127.0.0.1:{}\n"
                                       "Run `tesmari doctor` to diagnose, or `tesmari serve` to "
                                       "start.\n",
                                       port));
}

TEST(Status, AnswerThatIsNotJsonFails) {
  ScriptedHttpServer server(test_support::answer_with(http_answer("500 Oops", "<html>")));
  const StatusMachine machine(server.port());
  RecordingConsole console;
  EXPECT_EQ(machine.run(console), 1);
  EXPECT_EQ(console.err(), "Error: failed to parse /api/status: the answer is not JSON\n");
}

TEST(StatusTruncate, CutsByBytesWithoutSplittingACharacter) {
  EXPECT_EQ(truncate(std::string(32, 'a'), 32), std::string(32, 'a'));
  EXPECT_EQ(truncate(std::string(33, 'a'), 32), std::string(31, 'a') + "…");
  EXPECT_EQ(truncate("ééééé", 4), "é…");  // the cut at byte 3 backs off to byte 2
}

}  // namespace
}  // namespace tesmari::cli::status
