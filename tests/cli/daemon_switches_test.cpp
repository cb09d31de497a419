// The one-request commands: stop, reload, debug and auto-evict.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli/auto_evict.hpp"
#include "cli/daemon_answers.hpp"
#include "cli/debug.hpp"
#include "cli/recording_console.hpp"
#include "cli/reload.hpp"
#include "cli/stop.hpp"
#include "net/http_client.hpp"
#include "support/async_test.hpp"
#include "support/recipe_tree.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ports.hpp"

namespace tesmari::cli {
namespace {

using test_support::http_answer;
using test_support::RecordingConsole;
using test_support::ScriptedHttpServer;

using Command = std::function<boost::asio::awaitable<int>(Console&)>;

struct CommandCase {
  const char* name;
  Command command;
  std::string answer;
  const char* request_line;
  int status;
  std::string out;
  std::string err;
};

class OneRequestCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(OneRequestCommands, PrintTheOutcome) {
  const CommandCase& c = GetParam();
  test_support::RecipeTree tree;
  ScriptedHttpServer server(test_support::answer_with(c.answer));
  test_support::use_daemon_port(tree, server.port());
  RecordingConsole console;
  EXPECT_EQ(test_support::run_async([&](boost::asio::io_context&) { return c.command(console); }),
            c.status);
  EXPECT_EQ(console.out(), c.out);
  EXPECT_EQ(console.err(), c.err);
  EXPECT_TRUE(server.requests().at(0).starts_with(c.request_line)) << server.requests().at(0);
}

Command stop_command() {
  return [](Console& console) { return stop::stop(console); };
}
Command reload_command() {
  return [](Console& console) { return reload::reload(console); };
}
Command debug_command(SwitchAction action) {
  return [action](Console& console) { return debug::debug(action, console); };
}
Command auto_evict_command(SwitchAction action) {
  return [action](Console& console) { return auto_evict::auto_evict(action, console); };
}

const std::string kReloaded =
    "Config reloaded.\n"
    "  Daemon port:    11435 (listen port unchanged without restart)\n"
    "  Backend:        ?:0+\n"
    "  Keep-alive:     900s\n"
    "  Auto-load:      true\n"
    "  Auto-evict:     false\n"
    "  Custom bins:    false\n"
    "  Note: keep-alive changed\n"
    "\n"
    "Recipes are re-read from disk on reload; backends whose recipe changed were restarted, "
    "others left running.\n";

INSTANTIATE_TEST_SUITE_P(
    Answers, OneRequestCommands,
    ::testing::Values(
        CommandCase{"StopWithNoModelStillSucceeds", stop_command(),
                    http_answer("200 OK", R"({"error":"No model running"})"),
                    "POST /api/unload HTTP/1.1", 0, "Model stopped.\n", ""},
        CommandCase{"StopErrorAnswerIsShownWithStatusZero", stop_command(),
                    http_answer("500 Internal Server Error", R"({"error":"x"})"),
                    "POST /api/unload HTTP/1.1", 0, "Stop response: {\"error\":\"x\"}\n", ""},
        CommandCase{"ReloadPrintsFallbacksAndTextNotes", reload_command(),
                    http_answer("200 OK", R"({"daemon_port":11435,"keepalive_secs":900,)"
                                          R"("auto_load":true,"auto_evict":"yes",)"
                                          R"("notes":[3,"keep-alive changed"]})"),
                    "POST /api/reload HTTP/1.1", 0, kReloaded, ""},
        CommandCase{"ReloadFailure", reload_command(), http_answer("500 Internal Server Error", ""),
                    "POST /api/reload HTTP/1.1", 1, "", "Error: reload failed: \n"},
        CommandCase{"ReloadNotJson", reload_command(), http_answer("200 OK", "ok"),
                    "POST /api/reload HTTP/1.1", 1, "",
                    "Error: failed to parse reload response: the answer is not JSON\n"},
        CommandCase{"DebugOnAnyBody", debug_command(SwitchAction::On),
                    http_answer("200 OK", R"({"error":"odd"})"), "POST /api/debug HTTP/1.1", 0,
                    "Debug mode enabled. All input prompts will be logged.\n", ""},
        CommandCase{"DebugStatusNotJson", debug_command(SwitchAction::Status),
                    http_answer("200 OK", "nope"), "GET /api/debug HTTP/1.1", 0, "", ""},
        CommandCase{"DebugStatusOn", debug_command(SwitchAction::Status),
                    http_answer("200 OK", R"({"enabled":true})"), "GET /api/debug HTTP/1.1", 0,
                    "Debug mode: on (input prompts are logged)\n", ""},
        CommandCase{"AutoEvictStatusWithoutTheMember", auto_evict_command(SwitchAction::Status),
                    http_answer("200 OK", R"({"running":false})"), "GET /api/status HTTP/1.1", 0,
                    "Auto-evict: off (errors if VRAM insufficient)\n", ""},
        CommandCase{"AutoEvictOffRefused", auto_evict_command(SwitchAction::Off),
                    http_answer("404 Not Found", "no route", "text/plain"),
                    "POST /api/auto-evict HTTP/1.1", 1, "",
                    "Error: daemon returned 404 Not Found: no route\n"}),
    [](const auto& info) { return std::string(info.param.name); });

int run_command(const Command& command, RecordingConsole& console) {
  return test_support::run_async([&](boost::asio::io_context&) { return command(console); });
}

// An answer cut at the client's cap is an error, never an empty answer (`debug` once
// printed nothing and ended with status 0).
TEST(OneRequestCommand, AnAnswerTooLargeToReadIsAnError) {
  test_support::RecipeTree tree;
  const std::string padding(net::kDefaultMaxBodyBytes, ' ');
  ScriptedHttpServer server(
      test_support::answer_with(http_answer("200 OK", R"({"enabled":true})" + padding)));
  test_support::use_daemon_port(tree, server.port());
  RecordingConsole console;
  EXPECT_EQ(run_command(debug_command(SwitchAction::Status), console), 1);
  EXPECT_EQ(console.out(), "");
  EXPECT_EQ(console.err(), "Error: the daemon's answer is too large: more than 16777216 bytes\n");
}

TEST(DaemonSwitchOffline, OnAndOffArePersistedForTheNextStart) {
  test_support::RecipeTree tree;
  const std::uint16_t port = test_support::closed_port();
  test_support::use_daemon_port(tree, port);
  RecordingConsole debug_console;
  EXPECT_EQ(run_command(debug_command(SwitchAction::On), debug_console), 0);
  EXPECT_EQ(debug_console.out(),
            "Daemon not running. Debug mode set to on in config for next startup.\n");
  RecordingConsole evict_console;
  EXPECT_EQ(run_command(auto_evict_command(SwitchAction::Off), evict_console), 0);
  EXPECT_EQ(evict_console.out(),
            "Daemon not running. Auto-evict set to false in config for next startup.\n");
  const std::string file = test_support::read_file(tree.root() / "config" / "config.toml");
  EXPECT_NE(file.find("verbose = true"), std::string::npos) << file;
  EXPECT_NE(file.find("auto_evict = false"), std::string::npos) << file;
}

TEST(DaemonSwitchOffline, AFailedSaveIsReportedInTwoLines) {
  test_support::RecipeTree tree;
  const std::uint16_t port = test_support::closed_port();
  tree.write("system/config.toml", fmt::format("[daemon]\nport = {}\n", port));
  std::filesystem::create_directories(tree.root() / "config" / "config.toml");
  const std::string expected = fmt::format(
      "Error: daemon not reachable at http://127.0.0.1:{}\n"
      "Failed to save setting to config: Is a directory\n",
      port);
  for (const Command& command :
       {debug_command(SwitchAction::On), auto_evict_command(SwitchAction::Off)}) {
    RecordingConsole console;
    EXPECT_EQ(run_command(command, console), 1);
    EXPECT_EQ(console.err(), expected);
    EXPECT_EQ(console.out(), "");
  }
}

TEST(DaemonSwitchOffline, StatusReadsTheMergedConfiguration) {
  test_support::RecipeTree tree;
  const std::uint16_t port = test_support::closed_port();
  test_support::use_daemon_port(tree, port);
  tree.write("system/config.toml", "[daemon]\nauto_evict = true\n");
  RecordingConsole console;
  EXPECT_EQ(run_command(auto_evict_command(SwitchAction::Status), console), 0);
  EXPECT_EQ(console.out(), "Daemon not running.\nConfig setting: auto-evict is on\n");
}

TEST(DaemonSwitchOffline, WithoutADaemonStopAndReloadFail) {
  test_support::RecipeTree tree;
  const std::uint16_t port = test_support::closed_port();
  test_support::use_daemon_port(tree, port);
  RecordingConsole stop_console;
  EXPECT_EQ(run_command(stop_command(), stop_console), 1);
  EXPECT_EQ(stop_console.err(), fmt::format("Error: daemon not reachable at http://127.0.0.1:{}\n"
                                            "Run `tesmari doctor` to diagnose.\n",
                                            port));
  RecordingConsole reload_console;
  EXPECT_EQ(run_command(reload_command(), reload_console), 1);
  EXPECT_EQ(reload_console.err(),
            fmt::format("Error: daemon not reachable at http://127.0.0.1:{}\n"
                        "Run `tesmari doctor` to diagnose, or `tesmari serve` to start.\n",
                        port));
}

}  // namespace
}  // namespace tesmari::cli
